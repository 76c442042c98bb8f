// Waiting for the driven app's page when the app cannot show one: the
// wait ends when the app does, and the failure says how it ended and what
// it wrote, instead of waiting out every bound.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/desktop/testing/driven.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using testing_support::EnvScope;
using testing_support::TempDir;

// Bounds no wait below reaches unless it waits for nothing.
constexpr auto kForever = std::chrono::hours(24);

// As when the page process's sandbox cannot start: WebKit says so and the
// app ends by SIGTRAP before it opens its control socket.
TEST(Driven, AnAppThatEndsBeforeItsSocketFailsTheWaitWithItsReason) {
  TempDir dir;
  const auto program = dir / "ending-app";
  testing_support::write_file(program, "#!/bin/sh\necho 'Failed to fully launch dbus-proxy' >&2\nkill -TRAP $$\n");
  ::chmod(program.c_str(), 0755);
  EnvScope app_program("CORVANE_APP", program.string());

  Driven app(dir.path());
  EXPECT_FALSE(app.connected());
  EXPECT_FALSE(app.loaded("main", kForever));
  const std::string told = app.end_and_tell();
  EXPECT_NE(told.find("the app had already ended, by signal " + std::to_string(SIGTRAP) + ";"), std::string::npos)
      << told;
  EXPECT_NE(told.find("Failed to fully launch dbus-proxy"), std::string::npos) << told;
}

// The app ends after its first page: waiting for another window's page
// fails once it has gone.
TEST(Driven, AnAppThatEndsLaterFailsTheWaitOnceItHasGone) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  app.kill(SIGKILL);
  EXPECT_FALSE(app.loaded("settings", kForever));
  EXPECT_TRUE(app.ended());
  EXPECT_NE(app.end_and_tell().find("the app had already ended, by signal " + std::to_string(SIGKILL) + ";"),
            std::string::npos);
}

}  // namespace
