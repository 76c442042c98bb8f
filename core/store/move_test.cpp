/*
 * Carries tasks between two days through Store::carry and checks both the page text and the task
 * rows behind it. Pages are set up first, then rows are read back by id or by text, so a row that
 * was replaced rather than moved shows up. Where nothing may change, a snapshot taken before the
 * call is compared with one taken after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::live_row;
using testing_support::page_of;
using testing_support::put_day;
using testing_support::task_row;

// At 10:00 on the source day, 18:00 on either day is still ahead, so move_rows sets a tied
// reminder anew instead of clearing it.
constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kFrom = "2024-05-10";
constexpr const char* kTo = "2024-05-11";

class Move : public testing_support::StoreTest {
 protected:
  Move() : StoreTest("UTC", kNow * 1000) {}
  std::int64_t id_of(const char* date, const std::string& text) {
    auto row = live_row(s(), date, text);
    EXPECT_TRUE(row) << text;
    return row ? row->id : 0;
  }
  std::int64_t at(const char* day, const char* hhmm) { return *store::resolve_time(hhmm, day); }
  std::string snapshot() { return testing_support::snapshot(db_.db()); }
};

TEST_F(Move, ATaskGoesWithItsSubtasksAndTheirRows) {
  ASSERT_TRUE(put_day(s(), kFrom, "- [ ] Trip\n  - [ ] Book\n  - [x] Pack\n  - [ ] Book\n- [ ] Stay\n"));
  ASSERT_TRUE(put_day(s(), kTo, "- [ ] There\n- [x] Done there\n"));
  // Each row gets values made from its position, so the two Book rows differ though their text is
  // alike: swapped rows would show as "note of 3" where "note of 1" belongs.
  ASSERT_TRUE(db_.db().run("UPDATE task SET note = 'note of ' || pos, link = 'https://x.org/' || pos, "
                           "place = '{\"name\":\"P' || pos || '\"}' WHERE date = ?1",
                           kFrom));
  std::vector<testing_support::TaskRow> before;
  for (std::int64_t pos = 0; pos < 4; ++pos) {
    auto id = db_.db().query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2", kFrom, pos);
    before.push_back(*task_row(s(), **id));
  }
  ASSERT_TRUE(s().carry(kFrom, 0, "Trip", kTo));
  EXPECT_EQ(page_of(s(), kFrom), "- [ ] Stay\n");
  EXPECT_EQ(page_of(s(), kTo), "- [ ] There\n- [ ] Trip\n  - [ ] Book\n  - [x] Pack\n  - [ ] Book\n- [x] Done there\n");
  for (std::size_t j = 0; j < before.size(); ++j) {
    SCOPED_TRACE(before[j].text);
    auto after = task_row(s(), before[j].id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->date, kTo);
    // There keeps position 0 and the block lands behind it, so old positions 0 to 3 become 1 to 4.
    EXPECT_EQ(after->pos, static_cast<std::int64_t>(j + 1));
    EXPECT_FALSE(after->removed_at);
    EXPECT_EQ(after->done_at, before[j].done_at);
    EXPECT_EQ(after->note, before[j].note);
    EXPECT_EQ(after->link, before[j].link);
    EXPECT_EQ(after->place, before[j].place);
  }
  EXPECT_EQ(live_row(s(), kFrom, "Stay")->pos, 0);
}

TEST_F(Move, AReminderAtTheStartFollowsAndAFreeOneStays) {
  store::Extras tied, free;
  tied.planned = free.planned = store::Planned{18 * 60, 30};
  tied.remind = at(kFrom, "18:00");
  free.remind = at(kFrom, "17:30");
  ASSERT_TRUE(s().add_tasks(kFrom, {"Tied"}, tied));
  ASSERT_TRUE(s().add_tasks(kFrom, {"Free"}, free));
  // A marker on both rows: the move clears it only where the reminder was tied to the start.
  ASSERT_TRUE(db_.db().run("UPDATE task SET scheduled_for = 7"));
  ASSERT_TRUE(s().carry(kFrom, 0, "Tied", kTo));
  // Index 0 again, since Free moved up when Tied left.
  ASSERT_TRUE(s().carry(kFrom, 0, "Free", kTo));
  const auto t = live_row(s(), kTo, "Tied"), f = live_row(s(), kTo, "Free");
  ASSERT_TRUE(t && f);
  EXPECT_EQ(t->remind_at, at(kTo, "18:00"));
  EXPECT_FALSE(t->scheduled_for);
  EXPECT_EQ(f->remind_at, at(kFrom, "17:30"));
  EXPECT_EQ(f->scheduled_for, 7);
}

// Equal dates return success before any write is opened.
TEST_F(Move, TheSameDayWritesNothing) {
  ASSERT_TRUE(put_day(s(), kFrom, "- [ ] Alpha\n"));
  const auto before = snapshot();
  EXPECT_TRUE(s().carry(kFrom, 0, "Alpha", kFrom));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Move, RefusalsLeaveBothDaysAsTheyWere) {
  ASSERT_TRUE(put_day(s(), kFrom, "- [ ] Big\n\n  A second paragraph.\n\n> - [ ] Quoted\n"));
  std::string full = "- [ ] There\n\n";
  while (full.size() < store::kDayLimit - 8) full += "Lorem ipsum dolor sit amet.\n";
  ASSERT_TRUE(put_day(s(), kTo, full));
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Big", "This day is too long to save (1 MB limit)."},
      {"Quoted", "This task sits in a spot it can't be moved from cleanly. Move it in Edit."},
      {"Missing", "No task \"Missing\" on that day. It may have been edited or moved."},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto moved = s().carry(kFrom, 0, c.text, kTo);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), c.message);
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
