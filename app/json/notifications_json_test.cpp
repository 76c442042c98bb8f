/*
 * Runs the notifications text end to end against a temporary store and compares it byte for byte,
 * so key order and spacing count as well as values. Each table case gets its own store and a clock
 * set to noon, sets up one task, and reads the result through notifications_from; the live-ids
 * seam stands in for a failed read. A second test calls notifications_json on entries built by
 * hand, without a store.
 */
#include "app/json/notifications_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::TempStore;
using testing_support::TzScope;

// 2026-03-10 12:00:00 UTC.
constexpr std::int64_t kNoon = 1773144000;

// Has the signature of LiveIdsReader, so the table can install it as the reader; the schedule is
// still read from the real store, and only "live" turns to null.
store::Result<std::vector<std::int64_t>> unreadable(store::Store&) {
  return store::Error::message("The database is busy. Try again in a moment.");
}

// Everything but task reminders off, so each case shows only what it sets up.
void quiet(store::Store& s) {
  for (const char* key : {"nudge", "habits", "checkins", "focus_breaks"}) ASSERT_TRUE(s.set_setting(key, "off"));
}

// Returns the id of the task just added by taking the last live id. That holds here because every
// case adds a single task to an empty store, which is also why the expected texts say id 1.
std::int64_t add(store::Store& s, const std::string& text, std::optional<std::int64_t> remind) {
  store::Extras extras;
  extras.remind = remind;
  auto day = s.add_tasks("2026-03-10", {text}, extras);
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, so they do not compile in
  // a function that returns one.
  EXPECT_TRUE(day) << day.error().text();
  auto ids = s.live_task_ids();
  EXPECT_TRUE(ids && !ids->empty());
  return ids->back();
}

// One row of the table; setup also gets the clock, so a case can add its task at one time and have
// the text composed at another.
struct Case {
  const char* name;
  std::function<void(store::Store&, ClockScope&)> setup;
  bool live_unreadable;
  std::string expected;
};

TEST(NotificationsJson, Table) {
  TzScope utc("UTC");
  const std::vector<Case> cases = {
      {"nothing pending",
       [](store::Store& s, ClockScope&) { add(s, "Water the plants", std::nullopt); }, false,
       R"({"list":[],"live":[1]})"},
      {"live ids unreadable",
       [](store::Store& s, ClockScope&) { add(s, "Water the plants", std::nullopt); }, true,
       R"({"list":[],"live":null})"},
      {"a reminder two minutes ahead",
       [](store::Store& s, ClockScope&) { add(s, "Call Ann", kNoon + 120); }, false,
       R"({"list":[{"id":1,"title":"Reminder","kind":"reminder","link":"","sound":"chime","date":"2026-03-10",)"
       R"("text":"Call Ann","at":1773144120,"due":false,"shown":false}],"live":[1]})"},
      {"a late reminder the system never had",
       [](store::Store& s, ClockScope& clock) {
         // Set while it was still ahead; the clock then moves past it.
         clock.set((kNoon - 900) * 1000);
         // Added at 11:45 for 11:50, then the clock goes to 12:00: the entry comes out ten minutes
         // late, with "due" true and the missed title.
         add(s, "Call Ann", kNoon - 600);
         clock.set(kNoon * 1000);
       },
       false,
       R"({"list":[{"id":1,"title":"Missed reminder","kind":"reminder","link":"","sound":"chime",)"
       R"("date":"2026-03-10","text":"Call Ann","at":1773143400,"due":true,"shown":false}],"live":[1]})"},
      {"a task text that is not UTF-8",
       [](store::Store& s, ClockScope&) {
         const std::int64_t id = add(s, "Call Ann", kNoon + 60);
         // Puts the bytes straight into the row, past add_tasks. The literal is split after \xff
         // because a hex escape runs on over hex digits and would take in the A of Ann.
         ASSERT_TRUE(s.db().run("UPDATE task SET text = ?1 WHERE id = ?2", std::string("Call \xff" "Ann"), id));
       },
       false,
       R"({"list":[{"id":1,"title":"Reminder","kind":"reminder","link":"","sound":"chime","date":"2026-03-10",)"
       R"("text":"Call )" "\xEF\xBF\xBD" R"(Ann","at":1773144060,"due":false,"shown":false}],"live":[1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore db;
    ClockScope clock(kNoon * 1000);
    quiet(db.store());
    c.setup(db.store(), clock);
    app::set_live_ids_reader(c.live_unreadable ? unreadable : nullptr);
    auto text = app::notifications_from(db.store());
    // Restored before the ASSERT below, which leaves the test on failure and would otherwise leave
    // the replaced reader in place for later tests.
    app::set_live_ids_reader(nullptr);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(NotificationsJson, EntryKeepsEveryKeyAndTheOrderGiven) {
  store::Reminder nudge;
  nudge.id = -10;
  nudge.title = "Check in";
  nudge.kind = "nudge";
  nudge.at = 5;
  // Copied from the nudge, so both entries share title and time, and only id, kind and link tell
  // them apart.
  store::Reminder task = nudge;
  task.id = 7;
  task.kind = "reminder";
  task.link = "https://example.org";
  // The ids go in as 7, then -10, and must come out that way: sorting by id would swap them.
  // Fields left unset are still written, as "" or false.
  EXPECT_EQ(app::notifications_json({task, nudge}),
            R"([{"id":7,"title":"Check in","kind":"reminder","link":"https://example.org","sound":"","date":"",)"
            R"("text":"","at":5,"due":false,"shown":false},{"id":-10,"title":"Check in","kind":"nudge","link":"",)"
            R"("sound":"","date":"","text":"","at":5,"due":false,"shown":false}])");
  EXPECT_EQ(app::notifications_json({}), "[]");
}

}  // namespace
