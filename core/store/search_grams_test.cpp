// The search passes over the days its remembered bits rule out: the same
// hits as reading every day, whatever was written since, by whom, in which
// script or case, and whatever became of the bits themselves; and a word
// found nowhere reads no page once the bits are gathered.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/rules/labels.h"
#include "core/store/lists.h"
#include "core/store/search_grams.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/search_reference.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace search_grams_test {

using testing_support::ClockScope;
using testing_support::put_day;
using testing_support::TempStore;
using testing_support::TzScope;

// Counted in seconds; the tests hand ClockScope kNow * 1000.
constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

using testing_support::search::lower;
using testing_support::search::reference;

// Day n after 2022-11-01, within four years.
std::string date_of(int n) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is zero-based, so 10 is November. Day 40 takes off November's 30 days and lands on
  // 2022-12-11; day 400 lands on 2023-12-06.
  int year = 2022, month = 10;
  // Reads month and year afresh at each call, so February gets its 29th day once the loop has
  // reached 2024.
  const auto length = [&] { return lengths[month] + (month == 1 && year % 4 == 0 ? 1 : 0); };
  while (n >= length()) {
    n -= length();
    if (++month == 12) month = 0, ++year;
  }
  char out[48];
  // The remainders change no date in range; they only bound each field to its width in the buffer.
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", year % 10000, (month + 1) % 100, (n + 1) % 100);
  return out;
}

// Words whose lower-casing changes their length or script, or lowers a
// letter that is not ASCII to one that is (the Kelvin sign, the dotted
// capital I), beside plain ones.
const std::vector<std::string> kWords = {
    "call",        "Bank",          "meeting",   "\xC5\x81\xC3\xB3" "d\xC5\xBA",  // Łódź
    "\xC3\x84RGER",                                                                // ÄRGER
    "\xE2\x84\xAA" "elvin",                                                        // Kelvin sign
    "\xC4\xB0stanbul",                                                             // İstanbul
    "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",                                            // ΟΔΟΣ
    "Stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E",                                    // Straße, STRAẞE
    "\xC4\xB0",                                                                     // İ, alone
    "plan",        "#work",         "#Home",     "lunch", "NOTES", "ok", "x"};

// Takes the raw output of the generator, which the standard fixes for a given seed, where the
// library's distributions may differ from one implementation to another. The list must not be
// empty.
std::string pick(std::mt19937& rng, const std::vector<std::string>& from) { return from[rng() % from.size()]; }

// Makes up to five lines, or an empty page when it draws none. About a third are open tasks, as
// both 4 and 5 fall to the default case.
std::string random_page(std::mt19937& rng) {
  std::string body;
  const int lines = static_cast<int>(rng() % 6);
  for (int k = 0; k < lines; ++k) {
    switch (rng() % 6) {
      case 0: body += "# " + pick(rng, kWords) + "\n"; break;
      case 1: body += "Some " + pick(rng, kWords) + " words\r\n"; break;
      case 2: body += "- [x] " + pick(rng, kWords) + " " + pick(rng, kWords) + "\n"; break;
      // When another line follows, it is joined to this word: "call" and then "- [ ] Bank plan"
      // give the single line "call- [ ] Bank plan", which no longer begins as a task.
      case 3: body += pick(rng, kWords); break;  // a last line with no break
      default:
        body += "- [ ] " + pick(rng, kWords) + " " + pick(rng, kWords) + "\n";
        if (rng() % 4 == 0) body += "  more " + pick(rng, kWords) + "\n";
    }
  }
  return body;
}

// A query: a word, a piece of one in either case, two words, or something
// found nowhere.
std::string random_query(std::mt19937& rng) {
  std::string word = pick(rng, kWords);
  switch (rng() % 6) {
    case 0: return word;
    case 1: {
      // Takes one to five bytes, fewer where the word ends first. Queries of one or two bytes are
      // shorter than a piece, so the bits can rule nothing out for them.
      const std::size_t at = rng() % word.size(), n = 1 + rng() % 5;
      return word.substr(at, n);  // may cut a character in two
    }
    case 2: return lower(word);
    case 3: {
      std::string upper = word;
      // Raises ASCII letters alone; the bytes of longer characters lie outside a to z and stay as
      // they are.
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return upper;
    }
    case 4: return word + " " + pick(rng, kWords);
    // The second query has its line break where a note ending "in the note" would meet a link
    // beginning "https", so it tells whether note and link are matched apart or as one text.
    default: return rng() % 2 ? "zzqqxx" : "in the note\nhttps";
  }
}

store::SearchOptions random_options(std::mt19937& rng) {
  store::SearchOptions o;
  switch (rng() % 6) {
    case 1: o.open = true; break;
    case 2: o.done = true; break;
    // Capitals here against "#work" in the pages, so the label has to match whatever its case.
    case 3: o.labels = {"WORK"}; break;
    // The two ends are drawn independently, so the range may run backwards; the search must then
    // still agree with the reference.
    case 4: o.from = date_of(static_cast<int>(rng() % 800)), o.to = date_of(static_cast<int>(rng() % 800)); break;
    case 5: o.to = date_of(static_cast<int>(rng() % 800)); break;
    default: break;
  }
  return o;
}

// One write to the file: through the store, or behind its back by another
// program's plain statements on the day and task tables.
void random_write(std::mt19937& rng, TempStore& db, store::Connection& other) {
  const std::string date = date_of(static_cast<int>(rng() % 800));
  switch (rng() % 8) {
    case 0: ASSERT_TRUE(put_day(db.store(), date, random_page(rng))); break;
    case 1:
      // Adds text to a page that may already have its bits remembered. Were the month not
      // forgotten, the old bits could rule out a day that now holds the word.
      ASSERT_TRUE(other.run("UPDATE day SET body = body || ?2 WHERE date = ?1", date, "\n" + pick(rng, kWords)));
      break;
    case 2:
      // With SQLite's recursive triggers off, as by default, a row replaced here fires no delete
      // trigger, so the insert itself has to get the month forgotten.
      ASSERT_TRUE(other.run("INSERT OR REPLACE INTO day(date, body, rev, open, done) VALUES(?1, ?2, 1, 0, 0)", date,
                            random_page(rng)));
      break;
    case 3: ASSERT_TRUE(other.run("DELETE FROM day WHERE date = ?1", date)); break;
    case 4:
      ASSERT_TRUE(other.run("UPDATE task SET note = ?2, link = ?3 WHERE date = ?1 AND pos = ?4", date,
                            "first\r\n" + pick(rng, kWords) + " in the note",
                            rng() % 2 ? "https://" + pick(rng, kWords) + ".example" : std::string(),
                            static_cast<std::int64_t>(rng() % 3)));
      break;
    case 5:
      // The CASE has no ELSE and so turns a set removed_at back to NULL: tasks go and come back in
      // turn. One that comes back brings its note into the day again without any change to the
      // note's text.
      ASSERT_TRUE(other.run("UPDATE task SET removed_at = CASE WHEN removed_at IS NULL THEN 1 END WHERE date = ?1",
                            date));
      break;
    case 6:
      // The day the task moves to gains its note, and may lie in another month than the one it
      // leaves.
      ASSERT_TRUE(other.run("UPDATE task SET date = ?2 WHERE date = ?1 AND pos = 0", date,
                            date_of(static_cast<int>(rng() % 800))));
      break;
    default:
      // Position 9 lies beyond any task of a random page, which has five lines at most, and the
      // date may have no page at all.
      ASSERT_TRUE(other.run(
          "INSERT INTO task(date, pos, text, added_at, note) VALUES(?1, 9, 'stray', 1, ?2)", date,
          pick(rng, kWords) + " stray note"));
  }
}

// Compares each search with a plain reading of the same file while writes keep coming, so that
// searches meet months remembered, forgotten and remembered again. The fixed seed makes a failing
// round and step repeatable.
TEST(SearchBits, SameHitsAsReadingEveryDayOnRandomHistories) {
  TzScope tz{"UTC"};
  ClockScope clock{kNow * 1000};
  std::mt19937 rng(2105);
  std::size_t found = 0, searches = 0;
  for (int round = 0; round < 6; ++round) {
    TempStore db;
    auto other = db.open_again();
    ASSERT_TRUE(other);
    // Draws 250 times from 800 dates, so some days are written twice and many stay without a page.
    for (int d = 0; d < 250; ++d) ASSERT_TRUE(put_day(db.store(), date_of(static_cast<int>(rng() % 800)), random_page(rng)));
    for (int d = 0; d < 40; ++d) random_write(rng, db, other->db());
    for (int step = 0; step < 150; ++step) {
      if (rng() % 3 == 0) random_write(rng, db, other->db());
      const std::string query = random_query(rng);
      const store::SearchOptions o = random_options(rng);
      // Now one program searches, now the other, now one that may not write.
      auto read_only = store::Store::open_read_only(db.path());
      ASSERT_TRUE(read_only) << read_only.error().text();
      // Every fifth step searches read-only, where forgotten months must be read in full and
      // cannot be remembered; the others alternate between the two writable stores. Bits left by
      // one are thus used by the other.
      store::Store& searcher = step % 5 == 4 ? *read_only : step % 2 ? *other : db.store();
      auto got = searcher.find(query, o);
      ASSERT_TRUE(got) << got.error().text();
      ASSERT_EQ(*got, reference(db.db(), query, o)) << "round " << round << " step " << step << " \"" << query << "\"";
      found += got->size();
      ++searches;
    }
  }
  // Six rounds of 150 steps.
  EXPECT_EQ(searches, 900U);
  EXPECT_GT(found, 3000U);  // the histories do hold what is looked for
}

// Gives -1 when the query fails or has no row, which no expected count equals. It uses EXPECT
// because GoogleTest's ASSERT cannot stand in a function that returns a value.
std::int64_t number(store::Connection& db, const std::string& sql) {
  auto n = db.query_int(sql);
  EXPECT_TRUE(n) << sql;
  return n && *n ? **n : -1;
}

// The months whose bits are still to be gathered.
std::vector<std::string> texts_of(store::Connection& db) {
  auto q = db.prepare("SELECT month FROM search_month WHERE grams IS NULL ORDER BY month");
  EXPECT_TRUE(q);
  std::vector<std::string> out;
  while (q && *q->step()) out.push_back(q->text(0));
  return out;
}

// Months over a year and a half, every day of them written.
void fill_days(TempStore& db, int days) {
  for (int d = 0; d < days; ++d) {
    const std::string date = date_of(d);
    ASSERT_TRUE(put_day(db.store(), date, "# " + date + "\n- [ ] Water the plants #home\n- [x] Call Anna\n"));
    // Positions count tasks from 0, leaving out the heading, so the note and link go to "Call
    // Anna".
    ASSERT_TRUE(db.db().run("UPDATE task SET note = 'buy soil', link = 'https://example.org' WHERE date = ?1 AND pos = 1",
                            date));
  }
}

// Follows search_month through its whole round: all months unset after the writes, all set by one
// search, two unset by two writes, and set again by the next search.
TEST(SearchBits, TheFirstSearchRemembersTheBitsAndAWriteForgetsOnlyItsMonth) {
  TzScope tz{"UTC"};
  ClockScope clock{kNow * 1000};
  TempStore db;
  fill_days(db, 500);
  // Days 0 to 499 run from 2022-11-01 to 2024-03-14, which touches 2 + 12 + 3 = 17 months.
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM search_month WHERE grams IS NULL"), 17);
  // A query without hits never fills its list, so the search goes through every day and can gather
  // every month.
  ASSERT_TRUE(db->find("nothing like it", {}));
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM search_month WHERE grams IS NULL"), 0);
  const std::int64_t months = number(db.db(), "SELECT count(*) FROM search_month");
  EXPECT_EQ(months, 17);
  ASSERT_TRUE(put_day(db.store(), date_of(40), "- [ ] Bank visit\n"));
  auto other = db.open_again();
  ASSERT_TRUE(other);
  // Written through the second connection and to the task table alone, so the forgetting cannot
  // rest on the first store's own code or on a changed page.
  ASSERT_TRUE(other->db().run("UPDATE task SET note = 'bank' WHERE date = ?1 AND pos = 0", date_of(400)));
  EXPECT_EQ(texts_of(db.db()), (std::vector<std::string>{"2022-12", "2023-12"}));
  auto hits = db->find("bank", {});
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 2U);
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM search_month WHERE grams IS NULL"), 0);
}

int note_statement(unsigned, void* out, void* stmt, void*) {
  // For this event SQLite passes the statement itself as the third argument. sqlite3_sql gives its
  // text with the parameters unfilled, so a searched word cannot be mistaken for a column or table
  // name.
  static_cast<std::vector<std::string>*>(out)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

// The statements the connection runs while `run` runs.
template <class F>
std::vector<std::string> statements_of(store::Connection& db, F&& run) {
  std::vector<std::string> out;
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, note_statement, &out);
  run();
  // The tracer holds a pointer to the local list, so it has to be taken off before the function
  // returns.
  sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr);
  return out;
}

// The bits are hashed, so a collision could let a day through and have its page read although the
// hits stay right. A change to the hash or to the number of bits can therefore fail this test
// alone.
TEST(SearchBits, AWordFoundNowhereReadsNoPageOnceTheBitsAreGathered) {
  TzScope tz{"UTC"};
  ClockScope clock{kNow * 1000};
  TempStore db;
  fill_days(db, 400);
  ASSERT_TRUE(db->find("anything", {}));  // gathers the bits
  // The last query shares "soi", "oil", "l a" and " an" with the days' text, but "il " and "and"
  // occur in none of it; a single missing piece must be enough to rule a day out.
  for (const char* query : {"zzqqxx", "meeting", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "SOIL AND"}) {
    // An ASSERT inside the lambda leaves only the lambda, so a failed search keeps the 99 and
    // fails the check below.
    std::size_t hits = 99;
    const auto ran = statements_of(db.db(), [&] {
      auto found = db->find(query, {});
      ASSERT_TRUE(found);
      hits = found->size();
    });
    EXPECT_EQ(hits, 0U) << query;
    for (const auto& sql : ran) {
      EXPECT_EQ(sql.find("body"), std::string::npos) << query << ": " << sql;
      EXPECT_EQ(sql.find("FROM task"), std::string::npos) << query << ": " << sql;
    }
  }
}

// Bits lost, cut short, emptied, of another month or of no form at all:
// every day is still searched.
TEST(SearchBits, BitsLostOrDamagedOnlyCostTime) {
  TzScope tz{"UTC"};
  ClockScope clock{kNow * 1000};
  // The null entry stands for damage that plain SQL cannot make; the loop builds it from the row's
  // own bytes.
  const std::vector<std::pair<const char*, const char*>> damages = {
      {"row lost", "DELETE FROM search_month WHERE month = '2023-06'"},
      {"every row lost", "DELETE FROM search_month"},
      {"cut short", "UPDATE search_month SET grams = substr(grams, 1, 100) WHERE month = '2023-06'"},
      {"emptied", "UPDATE search_month SET grams = x'' WHERE month = '2023-06'"},
      {"another month's",
       "UPDATE search_month SET grams = (SELECT grams FROM search_month WHERE month = '2023-07') WHERE month = '2023-06'"},
      {"a day left out", nullptr},
      {"text", "UPDATE search_month SET grams = 'x' WHERE month = '2023-06'"},
  };
  for (const auto& [name, damage] : damages) {
    TempStore db;
    fill_days(db, 400);
    // Replaces one page inside June, so that "ola at" is found on this day alone and is missed if
    // the damaged row is believed.
    ASSERT_TRUE(put_day(db.store(), "2023-06-15", "- [ ] Lunch with Ola at the bank\n"));
    ASSERT_TRUE(db->find("anything", {}));  // gathers the bits
    if (damage) {
      // Changes search_month directly, past the day and task tables, so the triggers have no part
      // in it.
      ASSERT_TRUE(db.db().exec(damage)) << name;
    } else {
      auto q = db.db().prepare("SELECT grams FROM search_month WHERE month = '2023-06'");
      ASSERT_TRUE(q && *q->step());
      const auto bytes = q->blob(0);
      auto days = store::month_days(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      // June lies wholly within the 400 days, hence 30 entries.
      ASSERT_TRUE(days && days->size() == 30);
      std::vector<store::DayGrams> kept;
      // Leaves a well-formed row that merely lacks the 15th. The views own no bytes, so the kept
      // days are copied into strings.
      for (const auto& d : *days)
        if (d.date != "2023-06-15") kept.push_back({std::string(d.date), std::string(d.bits)});
      const std::string written = store::month_grams(kept);
      ASSERT_TRUE(db.db().prepare("UPDATE search_month SET grams = ?1 WHERE month = '2023-06'")
                      ->bind_blob(1, written.data(), written.size())
                      .run());
    }
    // "ola at" comes first to meet the damage as it was made, since a search may gather bits anew.
    // "2023-06-1" stands in the headings of the 10th to the 19th, except the replaced 15th.
    for (const std::string query : {"ola at", "soil", "example.org", "2023-06-1", "zzqqxx"})
      for (const auto& o : {store::SearchOptions{}, store::SearchOptions{false, false, {}, "2023-06-01", "2023-06-30"},
                            store::SearchOptions{true, false, {"home"}, "", ""}}) {
        auto got = db->find(query, o);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, reference(db.db(), query, o)) << name << " " << query;
      }
  }
}

}  // namespace search_grams_test
}  // namespace
