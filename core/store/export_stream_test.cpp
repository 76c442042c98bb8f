// The export written as it is read gives the very bytes of the export
// built whole: the same "corvane.json" text, the same day files.
#include "core/store/export_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/export.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace fs = std::filesystem;

namespace {
namespace export_stream_test {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TempStore;
using testing_support::TzScope;

// The odd entries earn their place in the JSON comparison: quotes, a backslash and a tab need
// escapes, several are not ASCII, and \xC3 followed by a space is not valid UTF-8, which a strict
// dump would throw on.
const char* const kTexts[] = {
    "Call mum #home",  "Zadzwoń do Zoë #dom", "Bericht schreiben #Arbeit", "Buy milk",
    "Pay rent #home #money", "Quote \"this\" \\ back", "Tab\there", "Read [a link](https://example.com/x)",
    "Broken \xC3 byte",  "Emoji 🎉 #fun",
};
// Lines that are not tasks, among them an empty and a blank one. Each ends in a newline, so
// whatever is appended next starts a line of its own.
const char* const kPieces[] = {
    "# Heading\n", "\n", "Just a note line.\n", "   \n", "Notizen: Straße, „Anführung“\n", "> quoted\n",
};

// Joins up to seven lines; pick(8) may give 0, and the page is then empty. The generator is drawn
// from in a fixed order, so one more or one fewer draw here changes every later page of a seeded
// run.
std::string random_page(std::mt19937& rng) {
  // A plain remainder rather than a standard distribution: mt19937's numbers are fixed by the
  // standard, a distribution's are not. `n` must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string page;
  const std::size_t n = pick(8);
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pick(4) == 0) {
      page += kPieces[pick(std::size(kPieces))];
      depth = 0;
      continue;
    }
    // From a nested task, half the time one level up; otherwise one time in three a level deeper,
    // at most 2, else the same level. At depth 2 the task gets four spaces. A page's first task
    // can come out at depth 1, with no task above it.
    depth = depth > 0 && pick(2) ? depth - 1 : (pick(3) == 0 ? std::min(depth + 1, 2) : depth);
    page += std::string(static_cast<std::size_t>(2 * depth), ' ');
    page += pick(3) == 0 ? "- [x] " : "- [ ] ";
    page += kTexts[pick(std::size(kTexts))];
    page += '\n';
  }
  return page;
}

// Pads to two digits, 5 giving "2024-03-05"; a month or day of one digit is refused as a date.
std::string date_of(int d) { return "2024-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d); }

// The export as it was made before: the whole value, then its text.
std::string whole_text(store::Store& s, const std::string& first, const std::string& last) {
  auto all = s.export_all(first, last);
  EXPECT_TRUE(all) << all.error().text();
  // Two spaces of indent, non-ASCII text left as it is, and bytes that are not UTF-8 replaced by
  // U+FFFD instead of throwing. These settings are part of what the streamed text must match.
  return all ? all->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) : "";
}

// What one run handed to its sink: the pieces joined, the files in the order they came, the
// answered number of files and how often `json` was called.
struct Streamed {
  std::string json;
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t count = 0;
  std::size_t pieces = 0;
};

// Runs export_stream with a sink that gathers everything. With `files` false `day_file` stays
// empty, so no day files are asked for; when the export fails `count` stays 0.
Streamed streamed(store::Store& s, const std::string& first, const std::string& last, bool files) {
  Streamed out;
  store::ExportSink sink;
  sink.json = [&](std::string_view piece) -> store::Status {
    out.json += piece;
    ++out.pieces;
    return {};
  };
  if (files)
    sink.day_file = [&](const std::string& name, const std::string& body) -> store::Status {
      out.files.emplace_back(name, body);
      return {};
    };
  auto n = store::export_stream(s, first, last, sink);
  EXPECT_TRUE(n) << n.error().text();
  if (n) out.count = *n;
  return out;
}

// Zone, clock and language are set for every test, so that local times give the same instants on
// any machine and refusals can be compared with their English text.
class ExportStream : public ::testing::Test {
 protected:
  TzScope tz_{"Europe/Warsaw"};
  ClockScope clock_{0};
  LangScope lang_{l10n::Lang::English};

  // resolve_time answers seconds, the clock is set in milliseconds. The result is used unchecked,
  // so `hhmm` and `day` must be valid.
  void now(const std::string& day, const char* hhmm) { clock_.set(*store::resolve_time(hhmm, day) * 1000); }

  // A few weeks of random pages, with removed tasks, tracked time, a
  // focus session, a routine and a day emptied again.
  void fill(store::Store& s, std::mt19937& rng) {
    for (int d = 1; d <= 20; ++d) {
      // About one day in five is left out, so ranges also meet days that have no page.
      if (rng() % 5 == 0) continue;
      const std::string date = date_of(d);
      now(date, "08:00");
      ASSERT_TRUE(testing_support::put_day(s, date, random_page(rng)));
      auto day = s.day(date);
      ASSERT_TRUE(day);
      if (!day->tasks.empty() && rng() % 3 == 0) {
        const auto& t = day->tasks[rng() % day->tasks.size()];
        now(date, "09:00");
        ASSERT_TRUE(s.start_tracking(date, t.index, t.text));
        now(date, "09:30");
        ASSERT_TRUE(s.stop_tracking());
      }
      // Read afresh after the tracking, so that the index and text given to remove_task are the
      // ones the day has now.
      day = s.day(date);
      ASSERT_TRUE(day);
      if (!day->tasks.empty() && rng() % 3 == 0) {
        const auto& t = day->tasks.back();
        now(date, "10:00");
        // Some random lines cannot be removed (a broken byte); the others are.
        (void)s.remove_task(date, t.index, t.text);
      }
      if (rng() % 6 == 0) {
        ASSERT_TRUE(testing_support::put_day(s, date, "  \n"));
      }
      if (rng() % 4 == 0) {
        // Written straight into the table, 25 minutes long. The clock stands at 10:00 at the
        // latest on that date, so the session still lies ahead of it until a later day is filled.
        ASSERT_TRUE(s.db().run("INSERT INTO focus(text, started, ends, given_up) VALUES('Focus', ?1, ?2, NULL)",
                               *store::resolve_time("23:30", date), *store::resolve_time("23:55", date)));
      }
    }
  }
};

// 25 histories against five ranges each, 125 comparisons. The seed is fixed, and `where` names the
// round and range that failed.
TEST_F(ExportStream, SameBytesAsTheWholeExportOnRandomHistories) {
  std::mt19937 rng(2026);
  const std::pair<std::string, std::string> ranges[] = {
      {"2024-03-01", "2024-03-31"}, {"2024-03-05", "2024-03-05"}, {"2024-03-10", "2024-03-14"},
      {"2024-04-01", "2024-04-30"},  // nothing there
      {"0001-01-01", "9999-12-31"},
  };
  for (int round = 0; round < 25; ++round) {
    TempStore db;
    fill(db.store(), rng);
    for (const auto& [first, last] : ranges) {
      const std::string where = "round " + std::to_string(round) + ", " + first + " to " + last;
      const Streamed got = streamed(db.store(), first, last, true);
      // Compared before export_files is asked: with need_days unset a range without days still has
      // a JSON text, though export_files refuses it.
      EXPECT_EQ(got.json, whole_text(db.store(), first, last)) << where;
      auto files = db->export_files(first, last);
      if (!files) {
        EXPECT_EQ(files.error().text(), "There is nothing to export on those days.") << where;
        EXPECT_TRUE(got.files.empty()) << where;
        continue;
      }
      // export_files lists "corvane.json" last, after the day files: three days make four entries.
      // The assertion also keeps the indexing below within bounds.
      ASSERT_EQ(got.files.size() + 1, files->size()) << where;
      EXPECT_EQ(got.count, got.files.size()) << where;
      for (std::size_t i = 0; i < got.files.size(); ++i) {
        EXPECT_EQ(got.files[i].first, (*files)[i].name) << where;
        EXPECT_EQ(got.files[i].second, (*files)[i].bytes) << where;
      }
      EXPECT_EQ(files->back().bytes, got.json) << where;
    }
  }
}

// Each task's row id and tracked stretches, looked up one task at a time
// as the export once did.
TEST_F(ExportStream, TaskIdsAndStretchesAsLookedUpOneByOne) {
  std::mt19937 rng(515);
  for (int round = 0; round < 20; ++round) {
    TempStore db;
    fill(db.store(), rng);
    // A second live row at a taken position, and a stretch on a row of
    // another day, which no task of this day may take.
    ASSERT_TRUE(db.db().run(
        "INSERT INTO task(date, pos, text, added_at) SELECT date, pos, text || ' twin', added_at FROM task "
        "WHERE removed_at IS NULL AND date = (SELECT min(date) FROM task WHERE removed_at IS NULL)"));
    // These times lie in 1970, far outside the exported month: a task's stretches are expected
    // whole, whenever they ran.
    ASSERT_TRUE(db.db().run("INSERT INTO track(task_id, started, ended) SELECT max(id), 100, 200 FROM task"));
    // No end: a stretch still running, which must come out with "ended" null.
    ASSERT_TRUE(db.db().run("INSERT INTO track(task_id, started, ended) SELECT min(id), 300, NULL FROM task"));
    auto all = db->export_all("2024-03-01", "2024-03-31");
    ASSERT_TRUE(all) << all.error().text();
    for (const auto& day : (*all)["days"]) {
      const std::string date = day["date"].get<std::string>();
      for (const auto& task : day["tasks"]) {
        // The outer result tells whether the query ran, the inner one whether a live row stands at
        // that position. Without a row the export must give a null id and no stretches.
        auto id = db.db().query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                                    task["index"].get<std::int64_t>());
        ASSERT_TRUE(id);
        EXPECT_EQ(task["id"], *id ? nlohmann::json(**id) : nlohmann::json(nullptr)) << date;
        nlohmann::json times = nlohmann::json::array();
        if (*id) {
          auto q = db.db().prepare("SELECT t.id, t.started, t.ended FROM track t WHERE t.task_id = ?1 ORDER BY t.started");
          ASSERT_TRUE(q);
          q->bind(1, **id);
          for (;;) {
            auto row = q->step();
            ASSERT_TRUE(row);
            if (!*row) break;
            times.push_back({{"ended", q->is_null(2) ? nlohmann::json(nullptr) : nlohmann::json(q->int64(2))},
                             {"id", q->int64(0)},
                             {"started", q->int64(1)}});
          }
        }
        EXPECT_EQ(task["stretches"], times) << date;
      }
    }
  }
}

TEST_F(ExportStream, RangeWithoutDaysWhenDaysAreNeeded) {
  TempStore db;
  std::string seen;
  store::ExportSink sink;
  sink.need_days = true;
  sink.json = [&](std::string_view piece) -> store::Status {
    seen += piece;
    return {};
  };
  auto none = store::export_stream(db.store(), "2024-03-01", "2024-03-31", sink);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "There is nothing to export on those days.");
  EXPECT_EQ(seen, "");
  // This range holds no days either, so the message shows that the order of the dates is checked
  // before days are looked for.
  auto backwards = store::export_stream(db.store(), "2024-03-31", "2024-03-01", sink);
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error().text(), "The first day must not be after the last.");
  EXPECT_FALSE(store::export_stream(db.store(), "2024-3-01", "2024-03-31", sink));
}

// A long history comes out in several pieces, never all at once.
TEST_F(ExportStream, LongHistoryComesInPieces) {
  TempStore db;
  std::string page;
  // Some 24 KB a day, close to 700 KB of Markdown over the 28 days: enough to need more than one
  // piece without fixing the size of a piece here.
  for (int i = 0; i < 400; ++i) page += "- [ ] A fairly long task line to make the page big number " + std::to_string(i) + "\n";
  for (int d = 1; d <= 28; ++d) ASSERT_TRUE(testing_support::put_day(db.store(), date_of(d), page));
  const Streamed got = streamed(db.store(), "2024-03-01", "2024-03-31", false);
  EXPECT_GT(got.pieces, 1u);
  EXPECT_EQ(got.json, whole_text(db.store(), "2024-03-01", "2024-03-31"));
}

// The folder written day by day holds what the folder of the whole
// export held.
TEST_F(ExportStream, FolderMatchesTheWholeExport) {
  std::mt19937 rng(77);
  for (int round = 0; round < 5; ++round) {
    TempStore db;
    fill(db.store(), rng);
    auto files = db->export_files("2024-03-01", "2024-03-31");
    ASSERT_TRUE(files) << files.error().text();
    // Two directories, because both folders get the same name: the clock does not move between the
    // two exports, so today() agrees.
    TempDir whole, streamed_dir;
    auto old = export_::write_folder(whole.path(), "Corvane export " + store::today(), *files);
    ASSERT_TRUE(old) << old.error().text();
    auto made = db->export_to(streamed_dir.path(), "2024-03-01", "2024-03-31");
    ASSERT_TRUE(made) << made.error().text();
    const fs::path folder = (*made)["folder"].get<std::string>();
    EXPECT_EQ(folder, streamed_dir.path() / ("Corvane export " + store::today()));
    // One less than the files, as "corvane.json" is not a day.
    EXPECT_EQ((*made)["days"], files->size() - 1);
    std::set<std::string> names;
    // Gathered into sets, since a directory is listed in no particular order.
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    std::set<std::string> wanted;
    for (const auto& f : *files) wanted.insert(f.name);
    EXPECT_EQ(names, wanted) << "round " << round;
    for (const auto& f : *files) EXPECT_EQ(read_file(folder / f.name), f.bytes) << f.name;
    // Nothing else beside it: no hidden folder left over.
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(streamed_dir.path())) ++beside;
    EXPECT_EQ(beside, 1u);
  }
}

// The refusal must leave the target directory empty, with neither the dated folder nor a partly
// written one in it.
TEST_F(ExportStream, FolderOfARangeWithoutDaysIsNotMade) {
  TempStore db;
  TempDir dir;
  auto made = db->export_to(dir.path(), "2024-03-01", "2024-03-31");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "There is nothing to export on those days.");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace export_stream_test
}  // namespace
