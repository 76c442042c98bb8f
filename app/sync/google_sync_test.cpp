// Two devices syncing through a loopback Google, in one process (each with
// its own store and keyring): A signs in and creates the sync with its
// words typed back, B signs in and joins with them; edits and "sync now"
// on both converge while access tokens keep expiring. A withdrawn grant
// makes B's round ask for a sign-in, which only the same account clears.
// A reset is taken up by B with the new words; a move to a folder and
// back; deleting the cloud copy signs A out and withdraws its grant.
#include <gtest/gtest.h>

#include "app/commands/families.h"
#include "app/sync/commands.h"
#include "app/sync/google_access.h"
#include "app/sync/keyring.h"
#include "app/sync/round.h"
#include "app/sync/google_fixture.h"
#include "app/testing/commands.h"
#include "app/testing/device_calls.h"
#include "app/testing/fake_google.h"
#include "core/testing/support.h"
#include "google/seams.h"

namespace {

using app::secrets::MemoryKeyring;
using nlohmann::json;

struct Device : app::testing::DeviceCalls<Device> {
  Device() {
    app::register_commands(t.table);
    app::register_sync_commands(t.table);
    t.platform.browser = &browser;
  }
  app::Answer run(const std::string& name, json args = json::object()) {
    app::secrets::use_keyring(keyring);
    // One process plays both devices: the round's store and settings
    // follow the device that runs the command.
    app::sync::reset_round_for_tests();
    return t.run(name, std::move(args));
  }
  std::optional<app::sync::Secret> token() { return keyring->value(app::secrets::sync_service(), "google-token"); }

  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  app::host::TestBrowser browser;
  app::testing::Commands t;
};

class GoogleSync : public app::testing::GoogleCommandsTest {
 protected:
  testing_support::TempDir places;
};

TEST_F(GoogleSync, TwoDevicesConvergeRecoverTheirSignInAndLeave) {
  Device a, b;
  const json google = {{"carrier", "google"}, {"place", ""}};
  EXPECT_EQ(a.run("sync_probe", google).text, "This computer is not signed in to Google. Sign in again.");
  ASSERT_TRUE(a.run("google_sign_in").ok);
  EXPECT_EQ(a.run("sync_probe", google).text, "false");
  json create = google;
  create["words"] = a.words("sync_new_words");
  auto on = a.view("sync_create", create);
  EXPECT_EQ(on["place"], "ann@example.com");
  EXPECT_EQ(on["carrier"], "google");
  EXPECT_EQ(a.run("google_sign_out").text, "Sync uses this account. Turn sync off or switch to a folder first.");

  ASSERT_TRUE(b.run("google_sign_in").ok);
  EXPECT_EQ(b.run("sync_probe", google).text, "true");
  json join = google;
  join["words"] = create["words"];
  EXPECT_EQ(b.view("sync_join", join)["on"], true);

  // Edits on both sides meet, with access tokens running out meanwhile.
  a.add("from A");
  b.add("from B");
  for (int turn = 0; turn < 2; ++turn) {
    fake.ask("expire");
    EXPECT_EQ(a.view("sync_now")["error"], nullptr);
    fake.ask("expire");
    EXPECT_EQ(b.view("sync_now")["error"], nullptr);
  }
  EXPECT_TRUE(a.shows("from B"));
  EXPECT_TRUE(b.shows("from A"));

  // The owner withdraws every grant at Google: B's round asks for a sign-in.
  fake.ask("withdraw");
  auto asked = b.view("sync_now");
  EXPECT_EQ(asked["sign_in"], true);
  EXPECT_EQ(asked["attention"], true);
  // Signing in as another account stores nothing; as the same, it clears.
  const auto stale = b.token();
  fake.ask("email bob@example.com");
  EXPECT_EQ(b.run("google_sign_in").text, "Sync uses ann@example.com. Sign in with that account, or turn sync off first.");
  EXPECT_TRUE(b.token() == stale);
  fake.ask("email ann@example.com");
  ASSERT_TRUE(b.run("google_sign_in").ok);
  EXPECT_EQ(b.view("sync_status")["sign_in"], false);
  ASSERT_TRUE(a.run("google_sign_in").ok);
  EXPECT_EQ(b.view("sync_now")["error"], nullptr);

  // A new key on A; B takes it up with the new words.
  std::string fresh = a.words("sync_reset_words");
  EXPECT_EQ(a.view("sync_reset", {{"words", fresh}})["on"], true);
  a.add("after the reset");
  EXPECT_EQ(a.view("sync_now")["error"], nullptr);
  json rejoin = google;
  rejoin["words"] = fresh;
  EXPECT_EQ(b.view("sync_join", rejoin)["on"], true);
  EXPECT_EQ(b.view("sync_now")["error"], nullptr);
  EXPECT_TRUE(b.shows("after the reset"));

  // A moves to a folder and back to Google.
  auto moved = a.view("sync_switch", {{"carrier", "folder"}, {"place", (places / "f").string()}});
  EXPECT_EQ(moved["carrier"], "folder");
  auto back = a.view("sync_switch", google);
  EXPECT_EQ(back["carrier"], "google");
  EXPECT_EQ(back["place"], "ann@example.com");

  // Deleting the cloud copy turns sync off, signs A out and withdraws its grant.
  const std::string grants = fake.ask("grants");
  auto gone = a.view("sync_delete_cloud");
  EXPECT_EQ(gone["on"], false);
  EXPECT_EQ(gone["google_ready"], false);
  EXPECT_FALSE(a.token());
  EXPECT_EQ(std::stoi(fake.ask("grants")), std::stoi(grants) - 1);
}

// Turning sync on at Google leaves the keyring's key exactly as it was,
// absent included, whichever step fails.
TEST_F(GoogleSync, AFailedTurningOnLeavesTheKeyAsItWas) {
  const std::vector<std::uint8_t> old(32, 7);
  struct Case {
    const char* name;
    bool signed_in;
    bool key_before;
    const char* command;
    const char* answer;
  };
  const Case cases[] = {
      {"not signed in, no key", false, false, "sync_join", "This computer is not signed in to Google. Sign in again."},
      {"not signed in, a key", false, true, "sync_create", "This computer is not signed in to Google. Sign in again."},
      {"nothing to join, no key", true, false, "sync_join", "There is no Corvane sync in this place yet."},
      {"nothing to join, a key", true, true, "sync_join", "There is no Corvane sync in this place yet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    if (c.signed_in) {
      ASSERT_TRUE(d.run("google_sign_in").ok);
    }
    if (c.key_before) d.keyring->put(app::secrets::sync_service(), "key", old);
    json args = {{"carrier", "google"}, {"place", ""}, {"words", d.words("sync_new_words")}};
    EXPECT_EQ(d.run(c.command, args).text, c.answer);
    auto key = d.keyring->value(app::secrets::sync_service(), "key");
    if (c.key_before) {
      ASSERT_TRUE(key);
      EXPECT_EQ(std::vector<std::uint8_t>(key->data(), key->data() + key->size()), old);
    } else {
      EXPECT_FALSE(key);
    }
    EXPECT_EQ(d.view("sync_status")["on"], false);
  }
}

// A build given no OAuth client: signing in, creating and joining at
// Google each say so, before a browser opens or anything is sent, and
// also when a sign-in of an earlier build is still in the keyring.
TEST_F(GoogleSync, WithoutAClientEveryGoogleStepSaysItIsNotSetUp) {
  const std::string said = "Google sign-in is not set up in this build of Corvane.";
  Device d;
  ASSERT_TRUE(d.run("google_sign_in").ok);
  const std::string posts = fake.ask("count POST /"), gets = fake.ask("count GET /");
  app::sync::set_google_client(app::sync::GoogleClient{"", {}});
  d.browser.set_mode(app::host::BrowserMode::Hold);
  struct Case {
    const char* command;
    bool signed_in;
  };
  const Case cases[] = {{"google_sign_in", true}, {"sync_create", true}, {"sync_join", true},
                        {"sync_create", false},    {"sync_join", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.signed_in ? " signed in" : " not signed in"));
    if (!c.signed_in) d.keyring->remove(app::secrets::sync_service().c_str(), "google-token");
    const json args = {{"carrier", "google"}, {"place", ""}, {"words", d.words("sync_new_words")}};
    const auto answer = d.run(c.command, c.command == std::string("google_sign_in") ? json::object() : args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, said);
    EXPECT_FALSE(d.browser.holds());
    EXPECT_EQ(d.view("sync_status")["on"], false);
  }
  EXPECT_EQ(fake.ask("count POST /"), posts);
  EXPECT_EQ(fake.ask("count GET /"), gets);
}

}  // namespace
