/*
 * Drives ticking, unticking and planning of tasks through the store's public calls, then checks
 * the returned day view, the page text and the task's database row against each other. Each test
 * puts lines on a day, notes the row, moves the fixture's clock where time matters, makes the call
 * and reads the row again by its text. An unchanged row id shows that the task kept its row while
 * its line moved within a day or to another one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace done_test {

using testing_support::live_row;
using testing_support::page_of;
using testing_support::put_day;

// Epoch seconds, the unit of done_at and remind_at; the fixture's clock takes milliseconds, hence
// the factor of 1000 wherever it is set.
constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kToday = "2024-05-10";
constexpr const char* kTomorrow = "2024-05-11";

// The zone is UTC, so a wall-clock time on a day maps to its epoch second without an offset or a
// clock change.
class Done : public testing_support::StoreTest {
 protected:
  Done() : StoreTest("UTC", kNow * 1000) {}
 public:
  // Public because the plan cases call it through a Done reference from their lambdas. A time that
  // does not resolve fails the test without stopping it and yields 0, as a fatal assertion cannot
  // be used in a function that returns a value.
  std::int64_t at(const char* day, const char* hhmm) {
    auto t = store::resolve_time(hhmm, day);
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : 0;
  }
};

// Alpha goes from position 0 to 2 when ticked. Its row gets done_at at the old position before the
// page is written, so the pairing of lines with rows must carry both the id and that exact time
// along.
TEST_F(Done, TickingMovesTheLineYetKeepsItsRow) {
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Alpha\n- [ ] Beta\n- [ ] Gamma\n"));
  const auto before = live_row(s(), kToday, "Alpha");
  ASSERT_TRUE(before);
  clock_.set((kNow + 60) * 1000);
  auto view = s().set_done(kToday, 0, "Alpha", true);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->body, "- [ ] Beta\n- [ ] Gamma\n- [x] Alpha\n");
  const auto after = live_row(s(), kToday, "Alpha");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->id, before->id);
  EXPECT_EQ(after->pos, 2);
  EXPECT_EQ(after->done_at, kNow + 60);
  EXPECT_EQ(view->tasks.at(2).done_at, kNow + 60);

  // Ticking it again changes nothing, not even the revision.
  clock_.set((kNow + 120) * 1000);
  // The index is 2 now that the line has moved. The clock has advanced another minute, so a
  // done_at written anew would show as kNow + 120.
  auto again = s().set_done(kToday, 2, "Alpha", true);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->rev, view->rev);
  EXPECT_EQ(live_row(s(), kToday, "Alpha")->done_at, kNow + 60);

  // Unticking clears the time, still on the same row.
  auto open = s().set_done(kToday, 2, "Alpha", false);
  ASSERT_TRUE(open) << open.error().text();
  EXPECT_EQ(open->body, "- [ ] Beta\n- [ ] Gamma\n- [ ] Alpha\n");
  EXPECT_EQ(live_row(s(), kToday, "Alpha")->id, before->id);
  EXPECT_FALSE(live_row(s(), kToday, "Alpha")->done_at);
}

// The unknown name is refused inside the write transaction, and the equal snapshots show that
// nothing of it stayed; the impossible month is refused before a transaction starts.
TEST_F(Done, AnUnknownTaskChangesNothing) {
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Alpha\n"));
  const auto before = testing_support::snapshot(db_.db());
  auto view = s().set_done(kToday, 0, "Omega", true);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().text(), "No task \"Omega\" on that day. It may have been edited or moved.");
  EXPECT_EQ(testing_support::snapshot(db_.db()), before);
  EXPECT_FALSE(s().set_done("2024-13-01", 0, "Alpha", true));
}

// A task planned at 08:00 tomorrow; `tied` puts its reminder at the start,
// otherwise at 07:30.
struct PlanCase {
  const char* name;
  bool tied;
  const char* to;
  // Start in minutes after midnight, then length in minutes: {540, 30} is 09:00 to 09:30. Empty
  // takes the plan away.
  std::optional<store::Planned> planned;
  std::int64_t clock;  // the moment of the call
  // The reminder expected afterwards, as a function since it needs the running fixture to resolve
  // a time.
  std::optional<std::int64_t> (*remind)(Done&);
};

TEST_F(Done, SchedulingMovesOnlyAReminderTiedToTheStart) {
  const PlanCase cases[] = {
      {"tied, same day", true, kTomorrow, store::Planned{540, 30}, kNow,
       [](Done& d) -> std::optional<std::int64_t> { return d.at(kTomorrow, "09:00"); }},
      {"tied, next day", true, "2024-05-12", store::Planned{540, 30}, kNow,
       [](Done& d) -> std::optional<std::int64_t> { return d.at("2024-05-12", "09:00"); }},
      {"tied, start passed", true, kTomorrow, store::Planned{540, 30}, kNow + 86400,
       [](Done&) -> std::optional<std::int64_t> { return std::nullopt; }},
      {"tied, plan removed", true, kTomorrow, std::nullopt, kNow,
       [](Done&) -> std::optional<std::int64_t> { return std::nullopt; }},
      {"free, plan removed", false, kTomorrow, std::nullopt, kNow,
       [](Done& d) -> std::optional<std::int64_t> { return d.at(kTomorrow, "07:30"); }},
      {"free, next day", false, "2024-05-12", store::Planned{540, 30}, kNow,
       [](Done& d) -> std::optional<std::int64_t> { return d.at(kTomorrow, "07:30"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with a passed start leaves the clock at 10:00 on 11 May, after the 08:00 start that
    // the next case is about to add.
    clock_.set(kNow * 1000);
    // The cases share one database and day, so each needs a text of its own for its row to be
    // found.
    const std::string text = "Task " + std::to_string(++n);
    store::Extras extras;
    extras.planned = store::Planned{480, 30};
    extras.remind = c.tied ? at(kTomorrow, "08:00") : at(kTomorrow, "07:30");
    ASSERT_TRUE(s().add_tasks(kTomorrow, {"Stay here " + std::to_string(n), text}, extras));
    // A marker to watch: rescheduling sets scheduled_for to null along with a tied reminder and
    // must leave the 1 beside a free one.
    ASSERT_TRUE(db_.db().run("UPDATE task SET scheduled_for = 1 WHERE text = ?1", text));
    const auto before = live_row(s(), kTomorrow, text);
    const std::string page = page_of(s(), kTomorrow);
    // For the passed start this is 10:00 on 11 May; the new 09:00 start is already behind it, so
    // the tied reminder is dropped instead of moved.
    clock_.set(c.clock * 1000);
    auto index = static_cast<std::size_t>(before->pos);
    auto view = s().schedule(kTomorrow, index, text, c.to, c.planned);
    ASSERT_TRUE(view) << view.error().text();
    EXPECT_EQ(view->date, c.to);
    const auto after = live_row(s(), c.to, text);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, before->id);
    EXPECT_EQ(after->remind_at, c.remind(*this));
    EXPECT_EQ(after->scheduled_for, c.tied ? std::nullopt : std::optional<std::int64_t>(1));
    EXPECT_EQ(after->start, c.planned ? std::optional<std::int64_t>(c.planned->first) : std::nullopt);
    // A plan is kept in the row alone, so on the same day the page must stay the same to the byte.
    if (std::string(c.to) == kTomorrow) EXPECT_EQ(page_of(s(), kTomorrow), page) << "the line never moves";
    else EXPECT_FALSE(live_row(s(), kTomorrow, text));
  }
}

TEST_F(Done, APlanMustFitTheDay) {
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Alpha\n"));
  // One case for each limit: from 1439 just 1 minute of the day is left, 4 minutes is under the
  // shortest length, and -1 lies before midnight.
  for (auto planned : {store::Planned{1439, 5}, store::Planned{600, 4}, store::Planned{-1, 30}}) {
    auto view = s().schedule(kToday, 0, "Alpha", kToday, planned);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().text(),
              "A planned time must start and end on the same day and last at least 5 minutes.");
  }
  // The latest start for the shortest plan: 1435 + 5 = 1440, and ending exactly at midnight still
  // counts as the same day.
  auto fits = s().schedule(kToday, 0, "Alpha", kToday, store::Planned{1435, 5});
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(fits->tasks.at(0).start, 1435);
}

}  // namespace done_test
}  // namespace
