// The export's day objects written from the rows of many days at once give
// the very bytes of the export built value by value, one day at a time:
// over random histories of months (so that the days are read in several
// stretches), with rows edited behind the store's back (notes, links,
// places with and without coordinates, twin rows at one position, rows at
// no position, tracked time, removed and purged rows, bytes that are not
// UTF-8).
#include "core/store/export_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/dates.h"
#include "core/base/export.h"
#include "core/store/day.h"
#include "core/store/export_stream.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/random_pages.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

// The \xC3 is followed by a space, so it stays an incomplete sequence and has to come out as a
// replacement character in both exports.
const char* const kNotes[] = {
    "",
    "Bring the papers.\n\n- ask about the **fee**\n- keep the receipt",
    "See https://meet.google.com/abc-defg-hij and https://example.com/a.",
    "Broken \xC3 byte and a \"quote\" \\ here\ttab",
    "Zoë’s list: <b>bold</b> & more",
};
const char* const kLinks[] = {"", "https://example.com/item/1", "https://zoom.us/j/123", "not a link",
                              "https://www.example.org/\xC3", "https://example.com/item/1 and text"};
// Raw column texts, not checked by any store call: one without coordinates, one whose numbers (a
// negative zero, a small exponent) are easily written differently, and one that does not parse at
// all.
const char* const kPlaces[] = {
    "{\"name\":\"Dr. Weber's practice\",\"address\":\"161 Market Street, Springfield\",\"lat\":50.5399,"
    "\"lon\":20.425099999999997,\"url\":\"\"}",
    "{\"name\":\"Caf\xC3\xA9\",\"address\":\"\",\"url\":\"https://maps.example.com/x\"}",
    "{\"name\":\"Home\",\"address\":\"Main St 1\",\"lat\":-0.0,\"lon\":1e-7,\"url\":\"\"}",
    "not json",
};

// Counts from zero: 0 gives 2024-01-01, 31 gives 2024-02-01, and 199, the last day fill asks for,
// gives 2024-07-18. There is no bound on the month, so the argument must stay below 366.
std::string date_of(int day_of_year) {
  // Days from 2024-01-01.
  static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (day_of_year >= lengths[month]) day_of_year -= lengths[month++];
  char text[32];
  std::snprintf(text, sizeof text, "2024-%02d-%02d", month + 1, day_of_year + 1);
  return text;
}

class ExportRows : public ::testing::Test {
 protected:
  TzScope tz_{"Europe/Warsaw"};
  ClockScope clock_{0};
  LangScope lang_{l10n::Lang::English};

  // The resolved time is used unchecked, so `day` and `hhmm` must name a time that resolves.
  void now(const std::string& day, const char* hhmm) { clock_.set(*store::resolve_time(hhmm, day) * 1000); }

  // About half a year of random pages, then random edits of their rows.
  void fill(TempStore& db, std::mt19937& rng) {
    // Works in two phases: first pages, tracking and removals through the store, then direct SQL
    // on single rows to reach states that the first phase need not produce.
    store::Store& s = db.store();
    // `n` must not be zero, which is why picks from a day's tasks are made only after checking
    // that there are some.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int d = 0; d < 200; ++d) {
      // Leaves out about one day in four, so some 150 pages remain. That is more than two
      // stretches of 64 days, enough to cross stretch borders and to let helper threads take part
      // where there are processors for them.
      if (pick(4) == 0) continue;
      const std::string date = date_of(d);
      now(date, "08:00");
      ASSERT_TRUE(testing_support::put_day(s, date, testing_support::random_task_page(rng, pick(2) == 0)));
      auto day = s.day(date);
      ASSERT_TRUE(day);
      if (!day->tasks.empty() && pick(8) == 0) {
        const auto& t = day->tasks[pick(day->tasks.size())];
        now(date, "09:00");
        // Starting may be refused, and then there is nothing to stop. After a successful start the
        // timer always has to stop, so this phase leaves none running into the next day.
        if (s.start_tracking(date, t.index, t.text)) {
          now(date, "09:30");
          ASSERT_TRUE(s.stop_tracking());
        }
      }
      // Read again so that the index and text handed to remove_task come from the day as it stands
      // after the tracking.
      day = s.day(date);
      ASSERT_TRUE(day);
      if (!day->tasks.empty() && pick(8) == 0) {
        const auto& t = day->tasks[pick(day->tasks.size())];
        now(date, "10:00");
        (void)s.remove_task(date, t.index, t.text);
      }
      // Now and then the page just written is replaced by one of nothing but blanks.
      if (pick(15) == 0) {
        ASSERT_TRUE(testing_support::put_day(s, date, " \n\t\n"));
      }
    }
    // The ids are collected before any edit, so the twins inserted below are not visited
    // themselves. Removed rows are included, since the query does not filter them out.
    auto ids = db.db().prepare("SELECT id FROM task ORDER BY id");
    ASSERT_TRUE(ids);
    auto all = ids->int64s();
    ASSERT_TRUE(all);
    for (std::int64_t id : *all) {
      // Each row gets at most one edit; three draws in twelve leave it as it is.
      switch (pick(12)) {
        case 0:
          ASSERT_TRUE(db.db().run("UPDATE task SET note = ?2 WHERE id = ?1", id, kNotes[pick(std::size(kNotes))]));
          break;
        case 1:
          ASSERT_TRUE(db.db().run("UPDATE task SET link = ?2 WHERE id = ?1", id, kLinks[pick(std::size(kLinks))]));
          break;
        case 2:
          ASSERT_TRUE(
              db.db().run("UPDATE task SET place = ?2 WHERE id = ?1", id, kPlaces[pick(std::size(kPlaces))]));
          break;
        case 3:
          ASSERT_TRUE(db.db().run(
              "UPDATE task SET remind_at = added_at + 3600, start = 540, minutes = 30, muted = 1, routine_id = 7 "
              "WHERE id = ?1",
              id));
          break;
        case 4:  // a twin live row at the same position
          // For a removed row the SELECT finds nothing and no twin is added. Otherwise two live
          // rows share a position, shared_position answers true, and the whole day is read through
          // export_day_object.
          ASSERT_TRUE(db.db().run(
              "INSERT INTO task(date, pos, text, added_at, note) SELECT date, pos, text || ' twin', added_at, "
              "'twin note' FROM task WHERE id = ?1 AND removed_at IS NULL",
              id));
          break;
        case 5:  // a row at no task's position
          // Both positions lie outside the page's task list, so `completed` must skip the row
          // instead of indexing with it. Two such rows of one day at the same position still count
          // as sharing it.
          ASSERT_TRUE(db.db().run("UPDATE task SET pos = ?2 WHERE id = ?1", id, pick(2) ? 999 : -1));
          break;
        case 6:  // tracked time, running or finished, ties in the start
          // The finished stretch adds 1600 - 1000 = 600 to the tracked sum, while the open one
          // gives 1000 as the running start.
          ASSERT_TRUE(db.db().run("INSERT INTO track(task_id, started, ended) VALUES(?1, 1000, 1600)", id));
          ASSERT_TRUE(db.db().run("INSERT INTO track(task_id, started, ended) VALUES(?1, 1000, NULL)", id));
          break;
        case 7:  // removed behind the store's back, sometimes purged too
          // Without a purge time the row still marks its day as having removed tasks; with one it
          // meets neither condition of the row query and drops out of it.
          ASSERT_TRUE(db.db().run(
              "UPDATE task SET removed_at = 5000, dropped_at = 5000, dropped = 'text', purged_at = ?2 WHERE id = ?1",
              id, pick(3) == 0 ? std::optional<std::int64_t>(6000) : std::nullopt));
          break;
        case 8:  // dropped but still live
          // Such a live row passes both tests in read_stretch: it fills its task and also flags
          // the day for export_removed.
          ASSERT_TRUE(db.db().run("UPDATE task SET dropped_at = 7000 WHERE id = ?1", id));
          break;
        default:
          break;
      }
    }
    // A removed task on a day without a page.
    ASSERT_TRUE(db.db().run(
        "INSERT INTO task(date, pos, text, added_at, removed_at, dropped_at, dropped) "
        "VALUES('2024-02-30x', 0, 'odd date', 1, 2, 2, 'x'), ('2024-07-30', 0, 'no page', 1, 2, 2, 'x')"));
  }
};

// Equal texts, or where they part: a whole export is too long to print.
::testing::AssertionResult same_text(const std::string& got, const std::string& wanted) {
  if (got == wanted) return ::testing::AssertionSuccess();
  // Ends at the first differing byte, or at the shorter length if one text begins the other. It
  // therefore never exceeds either size, which keeps both substr calls below in range.
  std::size_t at = 0;
  while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) ++at;
  const std::size_t from = at < 80 ? 0 : at - 80;
  return ::testing::AssertionFailure() << "the texts part at byte " << at << " of " << got.size() << " / "
                                       << wanted.size() << ":\n  got:    " << got.substr(from, 200)
                                       << "\n  wanted: " << wanted.substr(from, 200);
}

// A failed export is recorded as a test failure and gives an empty text, so the caller can go on.
// The replace handler is needed because the default one throws on the broken bytes that fill
// plants.
std::string old_text(store::Store& s, const std::string& first, const std::string& last) {
  auto all = s.export_all(first, last);
  EXPECT_TRUE(all) << all.error().text();
  return all ? all->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) : "";
}

TEST_F(ExportRows, SameBytesAsTheOldReadingOverRandomHistories) {
  // One generator runs through all rounds, so their histories differ while a run stays repeatable.
  std::mt19937 rng(20261219);
  // The pages end on 2024-07-18, so the last range holds no page, only the removed row put on
  // 2024-07-30. The odd date "2024-02-30x" sorts as text between February and March and so falls
  // within the first three ranges.
  const std::pair<std::string, std::string> ranges[] = {
      {"0001-01-01", "9999-12-31"}, {"2024-01-01", "2024-12-31"}, {"2024-02-10", "2024-05-20"},
      {"2024-03-03", "2024-03-03"}, {"2024-07-29", "2024-07-31"},
  };
  for (int round = 0; round < 6; ++round) {
    TempStore db;
    fill(db, rng);
    // A failed ASSERT inside fill leaves only fill, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    for (const auto& [first, last] : ranges) {
      const std::string where = "round " + std::to_string(round) + ", " + first + " to " + last;
      std::string text;
      std::vector<std::pair<std::string, std::string>> files;
      // Collects the streamed JSON pieces into one text and the day files in the order they
      // arrive, for comparison with the two exports built whole.
      store::ExportSink sink;
      sink.json = [&](std::string_view piece) -> store::Status {
        text += piece;
        return {};
      };
      sink.day_file = [&](const std::string& name, const std::string& body) -> store::Status {
        files.emplace_back(name, body);
        return {};
      };
      auto n = store::export_stream(db.store(), first, last, sink);
      ASSERT_TRUE(n) << n.error().text();
      EXPECT_TRUE(same_text(text, old_text(db.store(), first, last))) << where;
      auto built = db->export_files(first, last);
      // Only this one error is accepted. The streamed text has already been compared with the old
      // export above, so such a range is not left untested.
      if (!built) {
        EXPECT_EQ(built.error().text(), "There is nothing to export on those days.") << where;
        continue;
      }
      // The JSON file comes last, after the day files. The count must hold before the loop below
      // may index `built` by the streamed files.
      ASSERT_EQ(built->size(), files.size() + 1) << where;
      EXPECT_EQ(built->back().name, "corvane.json");
      EXPECT_TRUE(same_text(built->back().bytes, text)) << where;
      for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ((*built)[i].name, files[i].first) << where;
        EXPECT_EQ((*built)[i].bytes, files[i].second) << where;
      }
    }
  }
}

}  // namespace
