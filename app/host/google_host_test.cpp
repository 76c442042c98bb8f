// Two host programs, each with its own store and its own Secret Service
// (a private session bus with gnome-keyring, scripts/with-keyring), syncing
// through the fake Google program: both sign in through the test browser,
// A creates the sync and B joins with the words; edits and "sync now" on
// both converge while access tokens keep expiring. When the grants are
// withdrawn B's round asks for a sign-in, which signing in as the same
// account clears. The sign-in records and the account keys go through the
// real keyring of each program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sync/google_access.h"
#include "app/testing/fake_google.h"
#include "app/testing/transcript.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

using nlohmann::json;
using testing_support::Pipe;
using testing_support::TempDir;

class Host {
 public:
  Host(const TempDir& dir, const std::string& name, const app::testing::FakeGoogle& fake)
      : pipe_({WITH_KEYRING, app::host::host_program().string(), "--serial", "--keyring", "system", "--db",
               (dir / (name + ".sqlite")).string(), "--google-endpoints", fake.origin(), "--google-client", app::testing::FakeGoogle::kClient, "--google-ca",
               fake.pem_file(dir.path()).string()},
              {{"CORVANE_LANG", "en"}, {"no_proxy", "127.0.0.1"}}, dir / (name + ".err")) {}

  // The answer to one call: {"ok": …} or {"err": …}.
  json call(const std::string& cmd, json args = json::object()) {
    const int id = ++id_;
    pipe_.send(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    while (auto line = pipe_.line()) {
      json j = json::parse(*line, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) return j;
    }
    ADD_FAILURE() << "the host ended before answering " << cmd;
    return json::object();
  }
  json ok(const std::string& cmd, json args = json::object()) {
    json a = call(cmd, std::move(args));
    EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump();
    return a.contains("ok") ? a["ok"] : json();
  }

 private:
  Pipe pipe_;
  int id_ = 0;
};

TEST(GoogleHost, TwoProgramsSyncThroughGoogleAndRecoverTheirSignIn) {
  app::testing::FakeGoogle fake(FAKE_GOOGLE_PROGRAM, app::testing::FakeGoogle::kClient);
  TempDir dir;
  Host a(dir, "a", fake), b(dir, "b", fake);
  const json google = {{"carrier", "google"}, {"place", ""}};

  EXPECT_EQ(a.ok("google_sign_in"), "ann@example.com");
  json create = google;
  create["words"] = a.ok("sync_new_words");
  EXPECT_EQ(a.ok("sync_create", create)["place"], "ann@example.com");
  EXPECT_EQ(b.ok("google_sign_in"), "ann@example.com");
  EXPECT_EQ(b.ok("sync_join", create)["on"], true);
  // Each program's key is in its own keyring.
  EXPECT_EQ(a.ok("sync_status")["key"], true);
  EXPECT_EQ(b.ok("sync_status")["key"], true);
  EXPECT_EQ(a.ok("sync_status")["code"], b.ok("sync_status")["code"]);

  a.ok("add", {{"date", "2026-03-02"}, {"text", "from A"}});
  b.ok("add", {{"date", "2026-03-02"}, {"text", "from B"}});
  for (int turn = 0; turn < 3; ++turn) {
    fake.ask("expire");
    EXPECT_EQ(a.ok("sync_now")["error"], nullptr);
    EXPECT_EQ(b.ok("sync_now")["error"], nullptr);
  }
  EXPECT_NE(a.ok("day", {{"date", "2026-03-02"}}).dump().find("from B"), std::string::npos);
  EXPECT_NE(b.ok("day", {{"date", "2026-03-02"}}).dump().find("from A"), std::string::npos);

  fake.ask("withdraw");
  json asked = b.ok("sync_now");
  EXPECT_EQ(asked["sign_in"], true);
  fake.ask("email bob@example.com");
  EXPECT_EQ(b.call("google_sign_in")["err"], "Sync uses ann@example.com. Sign in with that account, or turn sync off first.");
  EXPECT_EQ(b.ok("sync_status")["sign_in"], true);
  fake.ask("email ann@example.com");
  EXPECT_EQ(b.ok("google_sign_in"), "ann@example.com");
  EXPECT_EQ(b.ok("sync_status")["sign_in"], false);
  EXPECT_EQ(b.ok("sync_now")["error"], nullptr);
  // A's own plan never heard of B's trouble.
  EXPECT_EQ(a.ok("sync_status")["sign_in"], false);
}

}  // namespace
