// The evening dialog of the running app across midnight: opened at 23:59,
// answered with the app's clock moved past midnight, it moves and closes
// the day it listed. The app's clock stands still and is moved through the
// control socket; the web engine's own clock plays no part in which day
// the core acts on. Runs under scripts/with-display.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/store/day.h"
#include "core/store/evening.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;

constexpr const char* kDay = "2026-12-14";
constexpr const char* kNext = "2026-12-15";
constexpr const char* kAfter = "2026-12-16";
constexpr std::int64_t kLate = 1'797'289'140'000;  // 2026-12-14 23:59 in Warsaw
constexpr std::int64_t kPast = 1'797'289'205'000;  // 2026-12-15 00:00:05 in Warsaw

bool eventually(const std::function<bool()>& done, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class Midnight : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(desktop_testing::database(dir_.path()).parent_path());
    auto s = open();
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE(testing_support::put_day(*s, kDay, "- [ ] Laundry\n- [ ] Taxes\n"));
    ASSERT_TRUE(testing_support::put_day(*s, kNext, "- [ ] Swim\n"));
    ASSERT_TRUE(s->set_setting("onboarded", "1"));
  }
  store::Result<store::Store> open() { return testing_support::open_quiet(desktop_testing::database(dir_.path())); }
  std::string page(const char* date) {
    auto s = open();
    return s ? testing_support::page_of(*s, date) : "(the store did not open)";
  }
  std::string closed_day() {
    auto s = open();
    if (!s) return "(the store did not open)";
    auto v = s->setting("closed_day");
    return v && *v ? **v : "";
  }

  // The test reads the store in the app's zone.
  testing_support::TzScope zone_{"Europe/Warsaw"};
  testing_support::TempDir dir_;
};

TEST_F(Midnight, TheEveningDialogAnsweredAfterMidnightClosesTheDayItListed) {
  Driven app(dir_.path(), {{"CORVANE_TEST_CLOCK", std::to_string(kLate)}, {"TZ", "Europe/Warsaw"}});
  ASSERT_TRUE(app.connected()) << app.end_and_tell();
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  json listed = app.js(R"(
    await eveningOpen();
    return [...document.querySelectorAll("#evening-list .close-text")].map((e) => e.textContent);)");
  ASSERT_EQ(listed, (json{{"ok", {"Laundry", "Taxes"}}})) << listed << app.end_and_tell();

  json moved = app.ask({{"op", "clock"}, {"ms", kPast}});
  ASSERT_TRUE(moved.contains("ok")) << moved << app.end_and_tell();
  json pressed = app.js(R"(document.getElementById("evening-all").click(); return true;)");
  ASSERT_TRUE(pressed.contains("ok")) << pressed << app.end_and_tell();

  ASSERT_TRUE(eventually([&] { return closed_day() == kDay && page(kDay).empty(); }))
      << closed_day() << "\n" << page(kDay) << app.end_and_tell();
  EXPECT_EQ(page(kNext), "- [ ] Swim\n- [ ] Laundry\n- [ ] Taxes\n");
  EXPECT_EQ(page(kAfter), "");
  json shut = app.js(R"(return document.getElementById("evening").open;)");
  EXPECT_EQ(shut, (json{{"ok", false}})) << shut;
  // The new day's evening is still to come.
  auto s = open();
  ASSERT_TRUE(s) << s.error().text();
  auto next = s->evening(kPast / 1000);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_FALSE(next->closed);
  app.js("await invoke('quit', {}); return true");
  EXPECT_EQ(app.finish().status, 0);
}

}  // namespace
