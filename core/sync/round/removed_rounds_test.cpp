// Tasks removed on one computer of a household are listed as removed, and
// can be brought back, on every computer: over random histories of adds,
// removals and restores spread over more days than one take-in rebuilds,
// with changes handed over between them and a third computer, holding
// tasks of its own, joining after removals were made.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/devices.h"
#include "core/testing/store_fixture.h"

namespace {
namespace removed_rounds_test {

using testing_support::ClockScope;
using testing_support::Device;

constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr int kDays = 12;

std::string date_of(int n) {
  const int day = 1 + n;
  return std::string("2025-06-") + (day < 10 ? "0" : "") + std::to_string(day);
}

// The removed tasks as the list a user sees shows them, by day and text.
std::string removed_list(Device& d) {
  auto fallen = d.store().fallen(date_of(0), date_of(kDays - 1));
  EXPECT_TRUE(fallen.ok()) << fallen.error().text();
  std::vector<std::string> lines;
  if (fallen.ok())
    for (const store::RemovedTask& t : *fallen) lines.push_back(t.date + " " + t.text);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

void add(Device& d, std::mt19937& rng, const std::string& tag) {
  const std::string date = date_of(static_cast<int>(rng() % kDays));
  auto day = d.store().day(date);
  ASSERT_TRUE(day.ok()) << day.error().text();
  std::string body = day->body;
  if (!body.empty() && body.back() != '\n') body += '\n';
  body += "- [ ] task " + tag + "\n";
  if (rng() % 2) body += "  - [ ] step " + tag + "\n";
  auto saved = d.store().save(date, day->rev, body);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
}

void remove_one(Device& d, std::mt19937& rng) {
  const std::string date = date_of(static_cast<int>(rng() % kDays));
  auto day = d.store().day(date);
  ASSERT_TRUE(day.ok()) << day.error().text();
  if (day->tasks.empty()) return;
  const md::Task& t = day->tasks[rng() % day->tasks.size()];
  auto id = d.store().remove_task(date, t.index, t.text);
  ASSERT_TRUE(id.ok()) << id.error().text();
}

void restore_one(Device& d, std::mt19937& rng) {
  auto fallen = d.store().fallen(date_of(0), date_of(kDays - 1));
  ASSERT_TRUE(fallen.ok()) << fallen.error().text();
  if (fallen->empty()) return;
  auto back = d.store().restore_task((*fallen)[rng() % fallen->size()].id);
  ASSERT_TRUE(back.ok()) << back.error().text();
}

TEST(RemovedRounds, EveryComputerListsTheSameRemovedTasks) {
  std::mt19937 rng(std::random_device{}());
  const unsigned seed = rng();
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);
  for (int script = 0; script < 3; ++script) {
    SCOPED_TRACE("script " + std::to_string(script));
    ClockScope clock{kNow};
    std::int64_t now = kNow;
    Device a{"00000000000000aa"}, b{"00000000000000bb"}, c{"00000000000000cc", false};
    for (int i = 0; i < 4; ++i) add(c, rng, "c" + std::to_string(i));
    std::vector<Device*> devices{&a, &b};
    for (int step = 0; step < 80; ++step) {
      clock.set(now += 1 + rng() % 4000);
      if (step == 40) {
        // The third computer joins after removals were made.
        a.publish();
        b.publish();
        c.turn_on();
        c.publish();
        c.receive(a);
        c.receive(b);
        c.take_in();
        devices.push_back(&c);
        continue;
      }
      Device& d = *devices[rng() % devices.size()];
      const std::string tag = d.id().substr(14) + std::to_string(step);
      // Changes are handed over seldom, so that one take-in meets more
      // days than it rebuilds at once.
      switch (rng() % 12) {
        case 0:
        case 1:
        case 2:
        case 3: add(d, rng, tag); break;
        case 4:
        case 5:
        case 6:
        case 7: remove_one(d, rng); break;
        case 8:
        case 9:
        case 10: restore_one(d, rng); break;
        default: {
          Device& to = *devices[rng() % devices.size()];
          if (&to == &d) break;
          d.publish();
          to.receive(d);
          to.take_in();
          break;
        }
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    clock.set(now += 1000);
    testing_support::settle(devices, 8);
    const std::string listed = removed_list(a);
    for (Device* d : devices) {
      SCOPED_TRACE(d->id());
      EXPECT_EQ(removed_list(*d), listed);
      for (int n = 0; n < kDays; ++n) EXPECT_EQ(d->page(date_of(n)), a.page(date_of(n))) << date_of(n);
    }
  }
}

// The joining computer's page versions carry the wall clock's times,
// which here run far ahead of the household's clock: its first import
// must not stamp the page's end that far ahead, or it alone would keep
// the end removed when another computer writes the day again.
TEST(RemovedRounds, AJoinedPageEndsAsOnEveryComputer) {
  ClockScope clock{kNow};
  Device a{"00000000000000aa"}, c{"00000000000000cc", false};
  const std::string date = date_of(0);
  auto written = [&](Device& d, const std::string& body) {
    auto day = d.store().day(date);
    ASSERT_TRUE(day.ok()) << day.error().text();
    auto saved = d.store().save(date, day->rev, body);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  };
  written(c, "- [ ] task c\n");
  c.turn_on();
  c.publish();
  a.receive(c);
  a.take_in();
  clock.set(kNow + 1000);
  written(c, "");
  c.publish();
  a.receive(c);
  a.take_in();
  clock.set(kNow + 2000);
  written(a, "- [ ] task a\n");
  testing_support::settle({&a, &c});
  EXPECT_EQ(a.page(date), "- [ ] task a\n");
  EXPECT_EQ(c.page(date), a.page(date));
}

}  // namespace removed_rounds_test
}  // namespace
