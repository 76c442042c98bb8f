// The search reads the notes and links of its newest days one day at a
// time and the rest at once: the same hits as reading every day's notes
// with the day's own statement, and work that does not grow with the
// history behind the days that fill the list.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/search_reference.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace search_notes_test {

using testing_support::ClockScope;
using testing_support::put_day;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

using testing_support::search::reference;

std::string date_of(int n) {
  // Day n after 2023-01-01, within two years.
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 2023, month = 0;
  while (n >= lengths[month] + (month == 1 && year % 4 == 0 ? 1 : 0)) {
    n -= lengths[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
    if (++month == 12) month = 0, ++year;
  }
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", year % 10000, (month + 1) % 100, (n + 1) % 100);
  return out;
}

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) { return from[rng() % from.size()]; }

// Random days of tasks, words and headings, with notes and links on some
// tasks and some tasks removed; the searched words come rarely or often.
void random_history(std::mt19937& rng, TempStore& db, int days) {
  const std::vector<std::string> words = {"call", "Bank", "meeting", "Łódź", "ÄRGER", "plan", "#work", "#Home",
                                          "lunch", "bank", "notes"};
  for (int d = 0; d < days; ++d) {
    std::string body;
    const int lines = static_cast<int>(rng() % 6);
    for (int k = 0; k < lines; ++k) {
      switch (rng() % 5) {
        case 0: body += "# " + pick(rng, words) + "\n"; break;
        case 1: body += "Some " + pick(rng, words) + " words\n"; break;
        case 2: body += "- [x] " + pick(rng, words) + " " + pick(rng, words) + "\n"; break;
        default:
          body += "- [ ] " + pick(rng, words) + " " + pick(rng, words) + "\n";
          if (rng() % 4 == 0) body += "  more " + pick(rng, words) + "\n";
      }
    }
    const std::string date = date_of(static_cast<int>(rng() % 700));
    ASSERT_TRUE(put_day(db.store(), date, body));
    if (rng() % 2 == 0) {
      ASSERT_TRUE(db.db().run("UPDATE task SET note = ?2, link = ?3 WHERE date = ?1 AND pos = ?4", date,
                              "first\r\n" + pick(rng, words) + " in the note",
                              rng() % 2 ? std::string("https://" + pick(rng, words) + ".example") : std::string(),
                              static_cast<std::int64_t>(rng() % 3)));
    }
    if (rng() % 8 == 0) {
      ASSERT_TRUE(db.db().run("UPDATE task SET removed_at = 1, note = 'bank meeting' WHERE date = ?1 AND pos = 0",
                              date));
    }
  }
}

TEST(SearchNotes, SameHitsAsReadingEveryDaysNotesOnRandomHistories) {
  TzScope tz{"UTC"};
  ClockScope clock{kNow * 1000};
  std::mt19937 rng(105);
  const std::vector<std::string> queries = {"bank", "MEETING", "łódź", "in the note", "example", "nothing here",
                                            "ärger", "work"};
  std::size_t found = 0;
  for (int round = 0; round < 8; ++round) {
    TempStore db;
    random_history(rng, db, 150 + static_cast<int>(rng() % 150));
    for (const auto& query : queries) {
      for (int variant = 0; variant < 6; ++variant) {
        store::SearchOptions o;
        if (variant == 1) o.open = true;
        if (variant == 2) o.done = true;
        if (variant == 3) o.labels = {"WORK"};
        if (variant == 4) o.from = date_of(200), o.to = date_of(100);
        if (variant == 5) o.to = date_of(400);
        auto got = db->find(query, o);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, reference(db.db(), query, o)) << "round " << round << " " << query << " " << variant;
        found += got->size();
      }
    }
  }
  EXPECT_GT(found, 1000U);  // the histories do hold what is looked for
}

int count_steps(void* n) {
  ++*static_cast<std::int64_t*>(n);
  return 0;
}

// The database's steps for one search that fills its hits from the newest
// days.
std::int64_t steps_of_search(std::size_t older_days) {
  TempStore db;
  for (std::size_t d = 0; d < older_days; ++d) {
    const std::string date = date_of(static_cast<int>(d));
    EXPECT_TRUE(put_day(db.store(), date, "- [ ] Water the plants\n- [x] Sweep\n"));
    EXPECT_TRUE(db.db().run("UPDATE task SET note = 'buy soil' WHERE date = ?1", date));
  }
  for (int d = 0; d < 30; ++d) {
    const std::string date = date_of(600 + d);
    EXPECT_TRUE(put_day(db.store(), date, "- [ ] Bank call\n- [ ] Bank visit\n- [ ] Bank letter\n- [ ] Lunch\n"));
    EXPECT_TRUE(db.db().run("UPDATE task SET note = 'the bank' WHERE date = ?1 AND pos = 3", date));
  }
  std::int64_t steps = 0;
  sqlite3_progress_handler(db.db().raw(), 1, count_steps, &steps);
  auto hits = db->find("bank", {});
  sqlite3_progress_handler(db.db().raw(), 0, nullptr, nullptr);
  EXPECT_TRUE(hits && hits->size() == 100);
  return steps;
}

TEST(SearchNotes, ASearchFilledByTheNewestDaysDoesAsMuchWorkWhateverLiesBehindThem) {
  TzScope tz{"UTC"};
  ClockScope clock{kNow * 1000};
  const std::int64_t few = steps_of_search(10), many = steps_of_search(400);
  EXPECT_EQ(many, few);
}

// How SQLite reads each statement on the task table that the connection
// has prepared: "SQL => plan" lines.
std::vector<std::string> task_reads(store::Connection& db) {
  std::vector<std::string> out;
  for (sqlite3_stmt* q = sqlite3_next_stmt(db.raw(), nullptr); q; q = sqlite3_next_stmt(db.raw(), q)) {
    const std::string sql = sqlite3_sql(q);
    if (sql.find("FROM task") == std::string::npos) continue;
    auto plan = db.prepare_once("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(plan) << sql;
    if (!plan) continue;
    std::string steps;
    while (*plan->step()) steps += plan->text(3) + "; ";
    out.push_back(sql + " => " + steps);
  }
  return out;
}

// A search that finds nothing reads every day; of the tasks it reads only
// those with a note or a link, from their own index alone, however many
// other tasks the days hold.
TEST(SearchNotes, ASearchOfEveryDayReadsOnlyTheIndexOfNotedTasks) {
  TzScope tz{"UTC"};
  ClockScope clock{kNow * 1000};
  TempStore db;
  for (int d = 0; d < 120; ++d) {
    const std::string date = date_of(d);
    ASSERT_TRUE(put_day(db.store(), date, "- [ ] Water the plants\n- [x] Sweep\n- [ ] Call Anna\n"));
    ASSERT_TRUE(db.db().run("UPDATE task SET note = 'buy soil' WHERE date = ?1 AND pos = 1", date));
  }
  auto search = db.open_again();  // holding only what the search prepares
  ASSERT_TRUE(search);
  for (const auto& o : {store::SearchOptions{}, store::SearchOptions{false, false, {}, date_of(3), ""},
                        store::SearchOptions{true, false, {}, "", date_of(100)}}) {
    auto hits = search->find("nothing like it", o);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_TRUE(hits->empty());
  }
  const auto reads = task_reads(search->db());
  EXPECT_FALSE(reads.empty());
  for (const auto& read : reads) EXPECT_NE(read.find("USING COVERING INDEX task_noted"), std::string::npos) << read;
}

}  // namespace search_notes_test
}  // namespace
