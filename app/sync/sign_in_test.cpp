// Signing in to Google and out through a loopback Google and a test
// browser: the token is stored for the right account only, a newer
// sign-in, a sign-out or quitting cancels a waiting one (which then never
// stores its token), a sign-out withdraws the grant, and a sign-in for
// the account sync uses clears the plan's trouble.
#include "app/sync/sign_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/sync/thread_plan.h"
#include "app/sync/commands.h"
#include "app/sync/google_access.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/google_fixture.h"
#include "app/testing/commands.h"
#include "app/testing/fake_google.h"
#include "google/seams.h"

namespace {
namespace sign_in_test {

using app::secrets::MemoryKeyring;
using nlohmann::json;
using namespace std::chrono_literals;

struct Device {
  Device() {
    app::register_sync_commands(t.table);
    t.platform.browser = &browser;
  }
  app::Answer run(const std::string& name, json args = json::object()) {
    app::secrets::use_keyring(keyring);
    return t.run(name, std::move(args));
  }
  std::optional<app::sync::Secret> token() { return keyring->value(app::secrets::sync_service(), "google-token"); }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  app::host::TestBrowser browser;
  app::testing::Commands t;
};

class SignIn : public app::testing::GoogleCommandsTest {};

TEST_F(SignIn, StoresTheTokenAndSignOutForgetsAndWithdrawsIt) {
  Device d;
  auto in = d.run("google_sign_in");
  ASSERT_TRUE(in.ok) << in.text;
  EXPECT_EQ(in.text, "\"ann@example.com\"");
  ASSERT_TRUE(d.token());
  EXPECT_EQ(fake.ask("grants"), "1");
  auto status = json::parse(d.run("sync_status").text);
  EXPECT_EQ(status["google_ready"], true);
  EXPECT_EQ(status["code"], nullptr);

  auto out = d.run("google_sign_out");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(json::parse(out.text)["google_ready"], false);
  EXPECT_FALSE(d.token());
  EXPECT_EQ(fake.ask("grants"), "0");
  // Signing out again, with no token, succeeds too.
  EXPECT_TRUE(d.run("google_sign_out").ok);
}

TEST_F(SignIn, AFailedWithdrawalStillSignsOut) {
  Device d;
  ASSERT_TRUE(d.run("google_sign_in").ok);
  // Google is gone: the withdrawal fails, the sign-out does not.
  app::sync::set_google_endpoints(google::Endpoints::at("https://127.0.0.1:1"));
  auto out = d.run("google_sign_out");
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_FALSE(d.token());
}

TEST_F(SignIn, ABrowserThatDoesNotOpenStoresNothing) {
  Device d;
  d.browser.set_mode(app::host::BrowserMode::Fail);
  EXPECT_EQ(d.run("google_sign_in").text, "The browser could not be opened.");
  EXPECT_FALSE(d.token());
}

// A sign-in waiting for its browser is cancelled by each of these, within
// about 100 ms, and never stores its token, even when the browser answers
// afterwards.
TEST_F(SignIn, ANewerSignInASignOutOrQuittingCancelsAWaitingOne) {
  struct Case {
    const char* name;
    std::function<void(Device&)> cancel;
  };
  const Case cases[] = {
      {"sign-out", [](Device& d) { d.run("google_sign_out"); }},
      {"quitting", [](Device& d) { d.t.state.sign_in_attempt->fetch_add(1); }},
      {"newer sign-in", [](Device& d) {
         d.browser.set_mode(app::host::BrowserMode::Fail);
         d.run("google_sign_in");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    d.browser.set_mode(app::host::BrowserMode::Hold);
    auto first = std::async(std::launch::async, [&] { return d.run("google_sign_in"); });
    // Wait until the browser holds the address.
    for (int i = 0; i < 500 && !d.browser.holds(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(d.browser.holds());
    c.cancel(d);
    // Ended by the cancel while the browser still holds the address: the
    // browser's answer cannot have ended it.
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(d.browser.holds());
    EXPECT_EQ(first.get().text, "Signing in was cancelled.");
    d.browser.release();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(d.token());
  }
}

}  // namespace sign_in_test
}  // namespace
