// A key reset killed at each of its points: two devices share a real
// folder; A replaces the key in a child process killed with SIGKILL after
// a chosen point (the successor kept, each step of the rewrite, an old
// file deleted, the reset done, the key replaced), with its keyring in
// files so it outlives the kill. A then syncs as the app does: the
// keyring settles on one key, the one the data uses, with no successor
// left; the reset either never happened (and can be made again) or
// completes; B, already in the sync, goes on with its key or joins again
// with the new words; and both end up with the same plan.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/commands/dispatch.h"
#include "app/commands/families.h"
#include "app/sync/commands.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/round.h"
#include "app/sync/settings_jobs.h"
#include "app/sync/words.h"
#include "app/testing/commands.h"
#include "app/testing/device_calls.h"
#include "core/store/day.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/keys/recovery.h"
#include "core/sync/round/rewrite.h"
#include "core/sync/round/round.h"
#include "core/testing/fuse.h"
#include "core/testing/outbox.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using app::sync::Secret;
using corvane::sync::Carrier;
using nlohmann::json;
using Boxed = std::unique_ptr<Carrier>;

// ---- A keyring in files, to outlive a killed process ----

// Each item is a file in `dir`. `kill_before`/`kill_after` ("set key",
// "remove key-next") end the process at that call, as a crash would.
class FileKeyring final : public app::secrets::Keyring {
 public:
  explicit FileKeyring(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }
  std::int32_t set(const char* service, const char* account, std::span<const std::uint8_t> bytes) override {
    at("set", account, kill_before);
    const fs::path f = file(service, account), tmp = f.string() + ".new";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::rename(tmp, f);
    at("set", account, kill_after);
    return 0;
  }
  std::intptr_t get(const char* service, const char* account, std::uint8_t* buffer, std::intptr_t capacity) override {
    std::ifstream in(file(service, account), std::ios::binary);
    if (!in) return app::secrets::kNoItem;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!buffer) return 0;
    if (std::intptr_t(bytes.size()) > capacity) return app::secrets::kWontFit;
    std::copy(bytes.begin(), bytes.end(), buffer);
    return std::intptr_t(bytes.size());
  }
  std::int32_t remove(const char* service, const char* account) override {
    at("remove", account, kill_before);
    std::error_code ec;
    const bool was = fs::remove(file(service, account), ec);
    at("remove", account, kill_after);
    return was ? 0 : app::secrets::kNoItem;
  }
  std::string kill_before, kill_after;

 private:
  fs::path file(const char* service, const char* account) const {
    return dir_ / (std::string(service) + "." + account);
  }
  static void at(std::string_view op, const char* account, const std::string& kill) {
    if (!kill.empty() && kill == std::string(op) + " " + account) std::raise(SIGKILL);
  }
  fs::path dir_;
};

// ---- The child: A's reset, killed at a chosen point ----

std::string g_step;
store::Status kill_at_step(std::string_view step) {
  if (step == g_step) std::raise(SIGKILL);
  return {};
}

// The place's carrier that ends the process once it has deleted a file.
class DiesAfterRemove final : public Carrier {
 public:
  explicit DiesAfterRemove(Boxed inner) : inner_(std::move(inner)) {}
  store::Result<std::vector<std::string>> list() override { return inner_->list(); }
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view n) override { return inner_->get(n); }
  store::Status put(std::string_view n, std::span<const std::uint8_t> b) override { return inner_->put(n, b); }
  store::Status remove(std::string_view n) override {
    auto r = inner_->remove(n);
    std::raise(SIGKILL);
    return r;
  }

 private:
  Boxed inner_;
};

// Runs only when a test below starts this program: A (CORVANE_RESET_DB,
// keyring in CORVANE_RESET_KEYS) makes new words, prints them, and resets
// with them; CORVANE_RESET_KILL says where it dies.
TEST(ResetKill, Child) {
  const char* db_path = std::getenv("CORVANE_RESET_DB");
  const char* keys = std::getenv("CORVANE_RESET_KEYS");
  if (!db_path || !keys) GTEST_SKIP() << "started by the kill test only";
  const std::string kill = std::getenv("CORVANE_RESET_KILL") ? std::getenv("CORVANE_RESET_KILL") : "";
  corvane::sync::set_pauses_for_testing(false);
  auto keyring = std::make_shared<FileKeyring>(keys);
  if (kill == "successor kept") keyring->kill_after = "set key-next";
  if (kill == "reset done") keyring->kill_before = "set key";
  if (kill == "key replaced") keyring->kill_after = "set key";
  if (kill == "old file deleted") {
    app::sync::set_carrier_wrap_for_testing(
        [](Boxed inner) { return Boxed(std::make_unique<DiesAfterRemove>(std::move(inner))); });
  }
  for (const char* step : {"pack", "litter", "file", "manifest", "adopt"}) {
    if (kill == step) {
      g_step = step;
      corvane::sync::set_rewrite_hook_for_testing(kill_at_step);
    }
  }
  app::secrets::use_keyring(keyring);
  auto opened = testing_support::open_quiet(db_path);
  ASSERT_TRUE(opened.ok());
  app::Db db(std::move(*opened));
  app::testing::RecordingShell shell;
  app::testing::RecordingPlatform platform;
  app::AppState state;
  app::sync::SyncApp sync{db, shell, platform, state};
  auto words = app::sync::new_words(app::sync::Purpose::Reset);
  ASSERT_TRUE(words);
  std::printf("words %s\n", std::string(words->text()).c_str());
  std::fflush(stdout);
  app::sync::JobArgs args;
  args.words = std::move(*words);
  auto done = app::sync::reset_job(sync, args);
  std::printf("answer %s\n", done ? "ok" : done.error().c_str());
  std::fflush(stdout);
}

// ---- The devices ----

struct Dev : app::testing::DeviceCalls<Dev> {
  Dev(fs::path db_path, const fs::path& keys) : path(std::move(db_path)), keyring(std::make_shared<FileKeyring>(keys)) {
    app::register_commands(table);
    app::register_sync_commands(table);
    open();
  }
  void open() {
    auto s = testing_support::open_quiet(path);
    EXPECT_TRUE(s.ok());
    db.emplace(std::move(*s));
  }
  app::Answer run(const std::string& name, json args = json::object()) {
    app::secrets::use_keyring(keyring);
    // One process plays both devices: the plan, the round's store and
    // settings follow the device that runs the command.
    app::sync::reset_for_tests();
    app::sync::reset_round_for_tests();
    app::Context cx{*db, draft, shell, platform, state, "main"};
    return app::run_now(table, cx, app::Call{name, std::move(args), {}, "main"});
  }
  std::optional<Secret> key(std::string_view account = "key") {
    app::secrets::use_keyring(keyring);
    auto k = app::secrets::get(app::secrets::sync_service(), account);
    EXPECT_TRUE(k);
    return k ? std::move(*k) : std::nullopt;
  }
  std::string kv(const std::string& name) {
    return db->raw([&](store::Store& s) { return testing_support::kv(s.db(), name); });
  }

  fs::path path;
  std::shared_ptr<FileKeyring> keyring;
  std::optional<app::Db> db;
  app::Draft draft;
  app::testing::RecordingShell shell;
  app::testing::RecordingPlatform platform;
  app::AppState state;
  app::Table table;
};

std::string key_id(const Secret& key) {
  return corvane::sync::crypt::key_id_text(corvane::sync::crypt::derive_keys(app::sync::account_key(key)));
}

// Rounds on both until each shows every text.
void converge(Dev& a, Dev& b, const std::vector<std::string>& texts) {
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(a.view("sync_now")["error"], nullptr);
    EXPECT_EQ(b.view("sync_now")["error"], nullptr);
  }
  for (const auto& t : texts) {
    EXPECT_TRUE(a.shows(t)) << "A lacks " << t;
    EXPECT_TRUE(b.shows(t)) << "B lacks " << t;
  }
}

TEST(ResetKill, AResetKilledAtAnyPointLocksNobodyOut) {
  corvane::sync::set_pauses_for_testing(false);
  // Where A dies, and what it leaves right then: the store's key is the
  // new one (adopted), `litter` names files to clean up, the keyring's
  // `key` is the new one, and whether A ends up under the new key.
  struct Case {
    const char* kill;  // empty: not killed
    bool adopted, litter, key_replaced, completes;
  };
  const Case cases[] = {
      {"successor kept", false, false, false, false},
      {"pack", false, false, false, false},
      {"litter", false, true, false, false},
      {"file", false, true, false, false},
      {"manifest", false, true, false, true},
      {"adopt", true, true, false, true},
      {"old file deleted", true, true, false, true},
      {"reset done", true, false, false, true},
      {"key replaced", true, false, true, true},
      {"", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("killed at ") + (*c.kill ? c.kill : "nothing"));
    testing_support::TempDir dir;
    const std::string place = (dir / "place").string();
    Dev a(dir / "a.sqlite", dir / "a-keys"), b(dir / "b.sqlite", dir / "b-keys");
    const std::string words = a.words("sync_new_words");
    ASSERT_EQ(a.view("sync_create", {{"carrier", "folder"}, {"place", place}, {"words", words}})["on"], true);
    ASSERT_EQ(b.view("sync_join", {{"carrier", "folder"}, {"place", place}, {"words", words}})["on"], true);
    a.add("before, from A");
    b.add("before, from B");
    converge(a, b, {"before, from A", "before, from B"});
    const auto old_key = a.key();
    ASSERT_TRUE(old_key);

    a.db.reset();
    auto child = testing_support::run_self(
        "ResetKill.Child", {{"CORVANE_RESET_DB", a.path.string()},
                            {"CORVANE_RESET_KEYS", (dir / "a-keys").string()},
                            {"CORVANE_RESET_KILL", std::string(c.kill)}});
    ASSERT_EQ(child.signalled, *c.kill != 0) << child.out << child.err;
    const auto at = child.out.find("words ");
    ASSERT_NE(at, std::string::npos) << child.out << child.err;
    const std::string fresh = child.out.substr(at + 6, child.out.find('\n', at) - at - 6);
    a.open();
    auto new_key = corvane::sync::crypt::parse_recovery_key(fresh);
    ASSERT_TRUE(new_key);
    const std::string old_id = key_id(*old_key), new_id = key_id(*new_key);
    EXPECT_EQ(a.kv("key"), c.adopted ? new_id : old_id);
    EXPECT_EQ(a.kv("litter").empty(), !c.litter);
    EXPECT_TRUE(*a.key() == (c.key_replaced ? *new_key : *old_key));
    // The successor waits in the keyring until the reset has finished.
    EXPECT_EQ(a.key("key-next").has_value(), *c.kill != 0);

    // A's rounds settle its keyring on the key the data uses.
    for (int i = 0; i < 2; ++i) {
      auto r = a.view("sync_now");
      EXPECT_EQ(r["error"], nullptr) << r.dump();
    }
    auto key = a.key();
    ASSERT_TRUE(key);
    EXPECT_FALSE(a.key("key-next"));
    EXPECT_EQ(a.kv("key"), key_id(*key));
    EXPECT_EQ(a.kv("litter"), "");
    EXPECT_EQ(!(*key == *old_key), c.completes);

    std::string rejoin = fresh;
    if (!c.completes) {
      // The reset never happened: B goes on, and once A has read what B
      // wrote meanwhile, the reset can be made again.
      converge(a, b, {"before, from A", "before, from B"});
      EXPECT_EQ(a.view("sync_now")["error"], nullptr);
      rejoin = a.words("sync_reset_words");
      auto again = a.run("sync_reset", {{"words", rejoin}});
      ASSERT_TRUE(again.ok) << again.text;
      EXPECT_FALSE(*a.key() == *old_key);
      EXPECT_FALSE(a.key("key-next"));
    }
    // B finds its key given up and joins again with the new words.
    EXPECT_NE(b.view("sync_now")["error"], nullptr);
    auto rejoined = b.view("sync_join", {{"carrier", "folder"}, {"place", place}, {"words", rejoin}});
    EXPECT_EQ(rejoined["on"], true);
    ASSERT_TRUE(b.key());
    EXPECT_TRUE(*b.key() == *a.key());
    a.add("after, from A");
    b.add("after, from B");
    converge(a, b, {"before, from A", "before, from B", "after, from A", "after, from B"});
  }
}

}  // namespace
