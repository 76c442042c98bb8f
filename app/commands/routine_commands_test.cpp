/*
 * Checks the routine and label commands on a test store with a pinned zone and clock: which dates
 * a rule previews, that a preview doesn't wait for the store, when the rename event goes out, and
 * that a past day can't be skipped. The shell is a probe that records events and adds a note to
 * did when one arrives while the store lock is held, so an empty did means the order was right.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands/families.h"
#include "app/testing/commands.h"
#include "core/base/l10n.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/support.h"

namespace {
namespace routine_commands_test {

using testing_support::ClockScope;
using testing_support::TzScope;

constexpr std::int64_t kMorning = 1'797'498'000'000;  // 2026-12-17 10:00 in Warsaw

// A shell that, on each event, notes whether the store lock was free.
struct EventProbe : app::testing::RecordingShell {
  explicit EventProbe(app::Db& db) : db(db) {}
  void emit(std::string_view name, std::string_view window, std::string_view payload) override {
    const bool free = app::testing::db_free(db);
    RecordingShell::emit(name, window, payload);
    std::lock_guard lock(mutex);
    if (!free) did.push_back("event while Db was held");
  }
  app::Db& db;
};

// probe keeps a reference to t.db, so t has to be declared before it.
struct Routines : ::testing::Test {
  Routines() : probe(t.db) { app::register_routine_commands(t.table); }

  app::Answer call(const std::string& name, nlohmann::json args) {
    return t.run(name, std::move(args), &probe);
  }

  TzScope zone{"Europe/Warsaw"};
  ClockScope clock{kMorning};
  app::testing::Commands t;
  EventProbe probe;
};

TEST_F(Routines, PreviewCountsFromTheRulesStartAndChecksIt) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    std::string answer;
    bool ok;
  };
  // The clock stands at 2026-12-17, yet the first case lists dates from November, as they count
  // from the rule's start; five are listed unless the rule ends sooner. Day 31 becomes the 30th in
  // November. In the last case the first Sunday after Monday 14 December is the 20th, one day past
  // until.
  const Case cases[] = {
      {"weekly, begun a month ago", {{"unit", "week"}, {"start", "2026-11-16"}},
       R"({"about":"Every week on Monday","next":["2026-11-16","2026-11-23","2026-11-30","2026-12-07","2026-12-14"]})",
       true},
      {"the last day of a short month", {{"unit", "month"}, {"start", "2026-11-01"}, {"month_days", {31}}, {"months", {11}}},
       R"({"about":"Every month on day 31 in November","next":["2026-11-30","2027-11-30","2028-11-30","2029-11-30","2030-11-30"]})",
       true},
      {"two times only", {{"unit", "day"}, {"start", "2026-12-20"}, {"times", 2}},
       R"({"about":"Every day, 2 times","next":["2026-12-20","2026-12-21"]})", true},
      {"never a real day", {{"unit", "month"}, {"start", "2026-01-01"}, {"weekdays", {1}}, {"nth", {5}}, {"months", {2}}},
       "These choices never fall on a real day.", false},
      {"over before the first match",
       {{"unit", "week"}, {"start", "2026-12-14"}, {"weekdays", {7}}, {"until", "2026-12-19"}},
       "These choices never fall on a real day.", false},
  };
  for (const Case& c : cases) {
    const app::Answer a = call("preview_routine", {{"rule", c.rule}});
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.text, c.answer) << c.name;
  }
}

TEST_F(Routines, PreviewAnswersWhileAnotherCallHoldsTheStore) {
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::thread slow([&] {
    // The store stays held for as long as this function runs; waiting on cv gives up m, not the
    // store.
    t.db.raw([&](store::Store&) {
      std::unique_lock lock(m);
      holding = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      return 0;
    });
  });
  {
    // Without this wait the preview could run before the store is held and prove nothing.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  // A thread of its own is forced, as wait_for would never report a deferred call ready.
  auto preview = std::async(std::launch::async, [&] {
    return call("preview_routine", {{"rule", {{"unit", "day"}, {"start", "2026-12-17"}}}});
  });
  // Kept for later: a failed ASSERT here would return with slow still joinable, and destroying
  // such a thread ends the program.
  const bool answered = preview.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  slow.join();
  ASSERT_TRUE(answered);
  const app::Answer a = preview.get();
  EXPECT_TRUE(a.ok) << a.text;
}

TEST_F(Routines, RenameSendsItsEventAfterTheLockOnlyOnSuccess) {
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-17", 0, "- [ ] Call #Work\n"); }));
  const app::Answer bad = call("rename_label", {{"from", "Work"}, {"to", "no good"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(probe.events.empty());
  const app::Answer good = call("rename_label", {{"from", "Work"}, {"to", "Job"}});
  ASSERT_TRUE(good.ok) << good.text;
  EXPECT_NE(good.text.find(R"("name":"Job")"), std::string::npos) << good.text;
  ASSERT_EQ(probe.events.size(), 1U);
  EXPECT_EQ(probe.events[0], app::host::event_line("label-renamed", "*", R"({"from":"Work","to":"Job"})"));
  // did[0] is evaluated only when the check fails, so an empty did is never indexed.
  EXPECT_TRUE(probe.did.empty()) << probe.did[0];
}

TEST_F(Routines, SkippingAPastDayIsRefusedAndRemovesNothing) {
  // The answer's text is the new routine's id, which the skip below parses back.
  const app::Answer id = call("save_routine", {{"text", "Stretch"},
                                               {"rule", {{"unit", "day"}, {"start", "2026-12-01"}}},
                                               {"minutes", 15}});
  ASSERT_TRUE(id.ok) << id.text;
  const std::string before = t.snapshot();
  // The daily rule covers the 16th, but the clock says the 17th, so this day is already over.
  const app::Answer past = call("skip_routine_day", {{"id", std::stoll(id.text)}, {"date", "2026-12-16"}});
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.text, l10n::fill("Only today or a day still to come can be skipped."));
  EXPECT_EQ(t.snapshot(), before);
}

}  // namespace routine_commands_test
}  // namespace
