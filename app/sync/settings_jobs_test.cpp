// Turning sync on and changing it over a real folder, two devices in one
// process (each with its own store and keyring): create with the words
// typed back, join with them, forget, reset, switch, off, delete; and the
// keyring left exactly as it was when turning on fails.
#include "app/sync/settings_jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "app/sync/commands.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/testing/commands.h"
#include "app/testing/device_calls.h"
#include "core/sync/carrier/sync_place.h"
#include "core/testing/support.h"

namespace {
namespace settings_jobs_test {

using app::secrets::MemoryKeyring;
using nlohmann::json;

struct Device : app::testing::DeviceCalls<Device> {
  Device() { app::register_sync_commands(t.table); }
  app::Answer run(const std::string& name, json args = json::object()) {
    app::secrets::use_keyring(keyring);
    return t.run(name, std::move(args));
  }
  // This device keeps the account key at the place, for joining by code.
  void keep_key_at_place() {
    auto set = t.db.with([](store::Store& s) { return corvane::sync::set_key_at_place(s.db(), true); });
    ASSERT_TRUE(set);
  }
  std::optional<app::sync::Secret> key(std::string_view account = "key") {
    return keyring->value(app::secrets::sync_service(), account);
  }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  app::testing::Commands t;
};

// Every file under a folder with its bytes.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[e.path().lexically_relative(root).string()] = testing_support::read_file(e.path());
  }
  return files;
}

class SettingsJobs : public ::testing::Test {
 protected:
  void TearDown() override { app::secrets::use_keyring(nullptr); }
  testing_support::TempDir places;
  std::string place() { return (places / "sync").string(); }
};

TEST_F(SettingsJobs, TwoDevicesCreateJoinResetSwitchAndLeave) {
  Device a, b;
  EXPECT_EQ(a.run("sync_probe", {{"carrier", "folder"}, {"place", place()}}).text, "false");
  std::string words = a.words("sync_new_words");
  auto on = a.view("sync_create", {{"carrier", "folder"}, {"place", place()}, {"words", words}});
  EXPECT_EQ(on["on"], true);
  EXPECT_EQ(on["key"], true);
  EXPECT_EQ(on["attention"], false);
  // The key stays out of the place, so no code could join: none is shown,
  // and the probe leads another device to the words.
  EXPECT_TRUE(on["code"].is_null()) << on;
  ASSERT_TRUE(a.key());
  // The same words serve once.
  EXPECT_EQ(a.run("sync_create", {{"carrier", "folder"}, {"place", place()}, {"words", words}}).text,
            "These are not the words that were shown. Start again.");
  EXPECT_EQ(a.run("sync_probe", {{"carrier", "folder"}, {"place", place()}}).text, "true");

  auto joined = b.view("sync_join", {{"carrier", "folder"}, {"place", place()}, {"words", words}});
  EXPECT_EQ(joined["on"], true);
  EXPECT_TRUE(*b.key() == *a.key());

  // A reset on A with words made for it; B's old key then no longer opens
  // the data until B joins again with the new words.
  std::string fresh = a.words("sync_reset_words");
  auto reset = a.view("sync_reset", {{"words", fresh}});
  EXPECT_EQ(reset["on"], true);
  EXPECT_FALSE(a.key("key-next"));
  EXPECT_FALSE(*a.key() == *b.key());
  auto rejoined = b.view("sync_join", {{"carrier", "folder"}, {"place", "/ignored/while/on"}, {"words", fresh}});
  EXPECT_EQ(rejoined["on"], true);
  EXPECT_TRUE(*b.key() == *a.key());

  // A moves to another folder (made on the way), B forgets nobody it can't.
  std::string other = (places / "moved" / "deeper").string();
  auto moved = a.view("sync_switch", {{"carrier", "folder"}, {"place", other}});
  EXPECT_EQ(moved["place"], other);
  EXPECT_EQ(b.run("sync_forget", {{"device", "0000000000000000"}}).text, "There is no such device.");

  auto off = b.view("sync_off");
  EXPECT_EQ(off["on"], false);
  EXPECT_TRUE(b.key());  // the keyring keeps the key
  auto gone = a.view("sync_delete_cloud");
  EXPECT_EQ(gone["on"], false);
  EXPECT_EQ(a.run("sync_probe", {{"carrier", "folder"}, {"place", other}}).text, "false");
}

TEST_F(SettingsJobs, AFailedTurningOnLeavesTheKeyringAsItWas) {
  Device d;
  testing_support::TempDir empty;
  // No sync at the place to join: with no key before, none after.
  std::string words = d.words("sync_new_words");
  auto join = d.run("sync_join", {{"carrier", "folder"}, {"place", empty.path().string()}, {"words", words}});
  EXPECT_EQ(join.text, "There is no Corvane sync in this place yet.");
  EXPECT_FALSE(d.key());
  // With a key before, the same one after.
  std::vector<std::uint8_t> old(32, 9);
  d.keyring->put(app::secrets::sync_service(), "key", old);
  join = d.run("sync_join", {{"carrier", "folder"}, {"place", empty.path().string()}, {"words", words}});
  EXPECT_FALSE(join.ok);
  auto kept = d.key();
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::vector<std::uint8_t>(kept->data(), kept->data() + kept->size()), old);
  // A keyring that refuses the new key stops it before the store changes.
  d.keyring->fail_set(-25308);
  auto create = d.run("sync_create", {{"carrier", "folder"}, {"place", place()}, {"words", words}});
  EXPECT_EQ(create.text, "The keyring is locked. Unlock it and try again.");
  d.keyring->fail_set(std::nullopt);
  EXPECT_EQ(d.view("sync_status")["on"], false);
  // The words still pair after a failure.
  EXPECT_TRUE(d.run("sync_create", {{"carrier", "folder"}, {"place", place()}, {"words", words}}).ok);
}

TEST_F(SettingsJobs, PlacesAreFoldersGivenWhole) {
  Device d;
  struct Case {
    const char* carrier;
    std::string place;
    const char* answer;
  };
  testing_support::TempDir dir;
  testing_support::write_file(dir / "plain", "x");
  const Case cases[] = {
      {"folder", "", "Choose a folder for sync first."},
      {"folder", "relative/path", "Choose a folder for sync first."},
      {"cloud", "/x", "Choose a folder or Google."},
      {"folder", (dir / "missing").string(), "false"},
      {"folder", (dir / "plain").string(), "false"},
      {"folder", dir.path().string(), "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    EXPECT_EQ(d.run("sync_probe", {{"carrier", c.carrier}, {"place", c.place}}).text, c.answer);
  }
  EXPECT_EQ(d.run("sync_off").text.find("\"on\":false") != std::string::npos, true);
  for (const char* cmd : {"sync_switch", "sync_delete_cloud"}) {
    EXPECT_EQ(d.run(cmd, {{"carrier", "folder"}, {"place", dir.path().string()}}).text, "Sync is off.");
  }
}

// The place a new sync makes, and the folders made on the way to it, are
// for this user only, as everything inside is, whatever the file-creation
// mask; a folder that was there keeps its mode.
TEST_F(SettingsJobs, AMadePlaceIsForThisUserOnly) {
  const mode_t old = ::umask(022);
  ASSERT_EQ(::mkdir((places / "there").c_str(), 0755), 0);
  const std::string made = (places / "there" / "new" / "sync").string();
  const std::string moved = (places / "moved").string();
  Device d;
  auto on = d.view("sync_create", {{"carrier", "folder"}, {"place", made}, {"words", d.words("sync_new_words")}});
  auto switched = d.view("sync_switch", {{"carrier", "folder"}, {"place", moved}});
  ::umask(old);
  EXPECT_EQ(on["on"], true);
  EXPECT_EQ(switched["place"], moved);
  auto mode = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode((places / "there").string()), 0755u);
  EXPECT_EQ(mode((places / "there" / "new").string()), 0700u);
  EXPECT_EQ(mode(made), 0700u);
  EXPECT_EQ(mode(moved), 0700u);
}

// A sync whose manifest got damaged while this device was away from it:
// joining cannot work and nothing is there to join, so the probe says so
// and a new sync may take its place once the user agrees. A sync that
// someone can read is never replaced.
TEST_F(SettingsJobs, ANewSyncMayTakeThePlaceOfOneNobodyCanRead) {
  Device a;
  const json folder = {{"carrier", "folder"}, {"place", place()}};
  json create = folder;
  create["words"] = a.words("sync_new_words");
  ASSERT_EQ(a.view("sync_create", create)["on"], true);
  const std::string words = a.words("sync_show_words");
  ASSERT_EQ(a.view("sync_off")["on"], false);
  // What the device wrote is gone but for a damaged manifest.
  const auto manifest = places / "sync" / "manifest.cvn";
  std::string bytes = testing_support::read_file(manifest);
  std::filesystem::remove_all(places / "sync" / "devices");
  bytes[60] = char(bytes[60] ^ 0x10);
  testing_support::write_file(manifest, bytes);

  EXPECT_EQ(a.run("sync_probe", folder).text, "\"unreadable\"");
  json join = folder;
  join["words"] = words;
  EXPECT_EQ(a.run("sync_join", join).text, "The synced data is damaged or not fully downloaded.");
  create["words"] = a.words("sync_new_words");
  EXPECT_EQ(a.run("sync_create", create).text,
            "The Corvane sync in this place can't be read: its manifest is damaged. Start a new sync over it only "
            "if you are sure.");
  create["replace"] = true;
  auto on = a.view("sync_create", create);
  EXPECT_EQ(on["on"], true);
  EXPECT_EQ(on["error"], nullptr);
  EXPECT_NE(testing_support::read_file(manifest), bytes);
  EXPECT_EQ(a.run("sync_probe", folder).text, "true");

  // Another computer's sync, whole: agreeing changes nothing.
  Device b;
  json other = {{"carrier", "folder"}, {"place", place()}, {"words", b.words("sync_new_words")}, {"replace", true}};
  EXPECT_EQ(b.run("sync_create", other).text,
            "This place already holds a Corvane sync. Join it with its recovery key.");
}

// Joining by the key kept at the place takes that key only when the code
// the user read off a device already in the sync names it: a key planted
// by whoever can write to the place is refused and nothing is written.
TEST_F(SettingsJobs, JoiningByCodeTakesOnlyTheKeyTheCodeNames) {
  Device a;
  a.keep_key_at_place();
  std::string words = a.words("sync_new_words");
  auto on = a.view("sync_create", {{"carrier", "folder"}, {"place", place()}, {"words", words}});
  ASSERT_TRUE(on["code"].is_string());
  const std::string code = on["code"];
  EXPECT_EQ(code.size(), 19u);  // four groups of four digits
  EXPECT_EQ(a.run("sync_probe", {{"carrier", "folder"}, {"place", place()}}).text, "\"kept\"");

  // Another place whose "account.key" and manifest are someone else's.
  Device planter;
  planter.keep_key_at_place();
  std::string planted = (places / "planted").string();
  ASSERT_TRUE(planter.run("sync_create", {{"carrier", "folder"}, {"place", planted}, {"words", planter.words("sync_new_words")}}).ok);
  // A place with a sync but no key beside it.
  Device quiet;
  std::string bare = (places / "bare").string();
  ASSERT_TRUE(quiet.run("sync_create", {{"carrier", "folder"}, {"place", bare}, {"words", quiet.words("sync_new_words")}}).ok);

  std::string upper = code;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string squeezed;
  for (char c : code) if (c != ' ') squeezed += c;
  struct Case {
    const char* name;
    std::string place;
    std::string code;
    const char* answer;  // nullptr: joined
  };
  const Case cases[] = {
      {"wrong code", place(), "0000 0000 0000 0000",
       "That code does not belong to the key in this place. Join with your recovery words."},
      {"a code cut short", place(), code.substr(0, 14),
       "That code does not belong to the key in this place. Join with your recovery words."},
      {"planted key", planted, code,
       "That code does not belong to the key in this place. Join with your recovery words."},
      {"no key at the place", bare, code, "No key came with this account."},
      {"no such carrier", place(), code, "No key came with this account."},
      {"right code in capitals", place(), upper, nullptr},
      {"right code without spaces", place(), squeezed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device b;
    const std::string carrier = std::string(c.name) == "no such carrier" ? "cloud" : "folder";
    auto before = tree(places.path());
    auto joined = b.run("sync_join_shared", {{"carrier", carrier}, {"place", c.place}, {"code", c.code}});
    if (c.answer) {
      EXPECT_EQ(joined.text, c.answer);
      EXPECT_FALSE(b.key());
      EXPECT_EQ(b.view("sync_status")["on"], false);
      EXPECT_EQ(tree(places.path()), before);
    } else {
      ASSERT_TRUE(joined.ok) << joined.text;
      EXPECT_TRUE(*b.key() == *a.key());
      // B itself keeps no key at the place, so it shows no code of its own.
      EXPECT_TRUE(json::parse(joined.text)["code"].is_null());
    }
  }
}

}  // namespace settings_jobs_test
}  // namespace

namespace {
namespace settings_jobs_test {

// The folder chooser beside the typed path: the picked folder as the
// absolute path a typed one would be, null when the chooser is cancelled.
TEST_F(SettingsJobs, ChoosingTheFolderAnswersItsPathOrNull) {
  const struct {
    std::optional<std::filesystem::path> picked;
    std::string answer;
  } cases[] = {
      {std::nullopt, "null"},
      {std::filesystem::path(""), "null"},
      {std::filesystem::path("/media/stick/corvane/../sync"), "\"/media/stick/sync\""},
      {std::filesystem::path("/home/ann/Zażółć \"sync\""), "\"/home/ann/Zażółć \\\"sync\\\"\""},
  };
  for (const auto& c : cases) {
    Device d;
    d.t.platform.sync_folder = c.picked;
    auto answer = d.run("sync_choose_folder");
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, c.answer);
    EXPECT_EQ(d.t.platform.calls, (std::vector<std::string>{"choose_sync_folder"}));
  }
}

}  // namespace settings_jobs_test
}  // namespace
