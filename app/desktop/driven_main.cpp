// corvane-app-driven: the desktop app with its test control socket, with
// CORVANE_TEST_PAGES=1 a fixed main page for picture tests, and with
// CORVANE_TEST_CLOCK (Unix milliseconds) a clock that stands still.
#include <cstdlib>
#include <string_view>

#include "app/desktop/app.h"
#include "app/desktop/control.h"
#include "app/desktop/testing/test_pages.h"

int main(int argc, char** argv) {
  app::desktop::Hooks hooks;
  hooks.ready = app::desktop::start_control;
  if (const char* clock = std::getenv("CORVANE_TEST_CLOCK")) app::desktop::fix_clock(std::strtoll(clock, nullptr, 10));
  const char* test_pages = std::getenv("CORVANE_TEST_PAGES");
  if (test_pages && std::string_view(test_pages) == "1") hooks.serve = desktop_testing::serve_test_pages;
  return app::desktop::app_main(argc, argv, hooks);
}
