// The import's memo of task times: every answer it gives equals the
// database's, for random histories with hand-outs and early stamps of
// every kind; and a whole import with the memo writes exactly the
// registers one without it writes.
#include "core/sync/join/import_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/join/import.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/records.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/times.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace import_times_test {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr std::int64_t kNow = 1'750'000'000'000;  // 2025-06-15 15:06:40 UTC
const std::string kMe = "00000000000000aa";
// history draws stamp fields from this list and answers asks for each of them, so a field added
// here is both written and looked up. "*" is among them, both as a stored stamp and as a field
// asked for by name.
const std::vector<std::string> kFields = {"s", "at", "gone", "done", "note", "slot", "*", "added", "rem"};

// A random source that gives the same bytes after every restart, so that
// two imports draw the same order keys.
std::mt19937 same_bytes;
long repeatable(void* buffer, std::size_t size, unsigned) {
  auto* out = static_cast<unsigned char*>(buffer);
  // Each byte is the low eight bits of one draw, so the bytes depend only on the seed and on how
  // many were drawn before. The return value reports the whole buffer as filled.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(same_bytes());
  return static_cast<long>(size);
}

// Counts days from zero: 0 gives 2025-05-01, 9 gives 2025-05-10. Values above 30 would run past
// the end of May.
std::string date_of(int d) {
  return "2025-05-" + std::string(d + 1 < 10 ? "0" : "") + std::to_string(d + 1);
}

// A seeded history: pages with tasks and plain lines saved more than once,
// tasks ticked and removed, hand-outs of a routine, and early stamps of
// every field around the tasks' own times.
void history(TempStore& s, unsigned seed, int days) {
  std::mt19937 random(seed);
  // Gives 0 to n - 1. All choices share one generator, so adding or removing a pick changes
  // everything drawn after it for the same seed.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int d = 0; d < days; ++d) {
    const std::string date = date_of(d);
    std::string body = "# " + date + "\n";
    // Makes zero to four tasks, about one in three already ticked. The count is drawn once, in the
    // loop's initialiser, not on each pass.
    for (int i = 0, n = pick(5); i < n; ++i) body += "- [" + std::string(pick(3) ? " " : "x") + "] task " +
                                                     std::to_string(d) + "." + std::to_string(i) + "\n";
    if (pick(2)) body += "a plain line\n";
    // Saves once or twice. The second save adds the line "later 1" and reads the day again first,
    // because it has to pass the revision left by the first.
    for (int save = 0, saves = 1 + pick(2); save < saves; ++save) {
      auto day = s->day(date);
      ASSERT_TRUE(day.ok());
      ASSERT_TRUE(s->save(date, day->rev, save ? body + "later " + std::to_string(save) + "\n" : body).ok());
    }
    if (pick(2)) {
      ASSERT_TRUE(s->add_task(date, "added " + std::to_string(d), {}).ok());
    }
    // The day is read again because the steps above may have changed its tasks. The pick comes
    // last in the condition, so it is drawn only when there is a task to remove.
    if (auto day = s->day(date); day.ok() && !day->tasks.empty() && pick(3) == 0) {
      ASSERT_TRUE(s->remove_task(date, 0, day->tasks[0].text).ok());
    }
    if (auto day = s->day(date); day.ok() && !day->tasks.empty() && pick(2) == 0) {
      ASSERT_TRUE(s->set_done(date, day->tasks.size() - 1, day->tasks.back().text, true).ok());
    }
    if (pick(3) == 0) {
      // A routine's hand-out, and a task of that routine that is not one.
      ASSERT_TRUE(s.db()
                      .run("INSERT INTO task(date, pos, text, added_at, uid, routine_uid) VALUES(?1, 99, 'Walk', ?2, "
                           "?3, 'R1')",
                           date, 1'746'000'000 + pick(1'000'000), state::handout_uid("R1", date))
                      .ok());
      // Shares routine_uid R1 with the row above but has an ordinary uid, so a lookup that went by
      // routine_uid alone would wrongly take it for a hand-out.
      ASSERT_TRUE(s.db()
                      .run("INSERT INTO task(date, pos, text, added_at, uid, routine_uid) VALUES(?1, 98, 'Run', 5, "
                           "?2, 'R1')",
                           date, "run-" + date)
                      .ok());
    }
  }
  auto uids = s.db().prepare("SELECT uid FROM task WHERE uid IS NOT NULL ORDER BY uid");
  ASSERT_TRUE(uids.ok());
  auto all = uids->texts();
  ASSERT_TRUE(all.ok());
  // Gives each task up to three stamps; OR REPLACE allows the same field to be drawn twice. The
  // stamps run from 1,746,000,000,000 to 1,749,999,999,000, all before kNow.
  for (const std::string& uid : *all)
    for (int i = 0, n = pick(4); i < n; ++i)
      ASSERT_TRUE(s.db()
                      .run("INSERT OR REPLACE INTO sync_early(uid, field, ms) VALUES(?1, ?2, ?3)", uid,
                           kFields[pick(static_cast<int>(kFields.size()))],
                           std::int64_t{1'746'000'000'000} + pick(4'000'000) * std::int64_t{1000})
                      .ok());
}

std::vector<std::string> task_uids(store::Connection& db) {
  auto q = db.prepare("SELECT uid FROM task WHERE uid IS NOT NULL ORDER BY uid");
  EXPECT_TRUE(q.ok());
  auto r = q->texts();
  EXPECT_TRUE(r.ok());
  return *r;
}

// Every lookup of every task and field, as text.
std::vector<std::string> answers(store::Connection& db, const std::vector<std::string>& uids) {
  std::vector<std::string> out;
  for (const std::string& uid : uids) {
    // These calls use whatever memo the caller has in use, so the same function yields the
    // database's answers outside a UseTaskTimes and the memo's inside one.
    auto h = state::handout_date(db, uid);
    auto a = state::added_ms(db, uid);
    EXPECT_TRUE(h.ok() && a.ok());
    std::string line = uid + " " + (*h ? std::to_string((*h)->added_at) + (*h)->date : "-") + " " + std::to_string(*a);
    for (const std::string& f : kFields) {
      auto e = state::early_ms(db, uid, f);
      auto g = state::gone_early(db, uid, f);
      EXPECT_TRUE(e.ok() && g.ok());
      // A missing stamp is written as "-", which keeps it apart from a stamp of 0; a trailing "g"
      // means gone_early said yes. A field with neither reads "note=-".
      line += " " + f + "=" + (*e ? std::to_string(**e) : "-") + (*g ? "g" : "");
    }
    out.push_back(line);
  }
  return out;
}

TEST(TaskTimes, AnswersEqualTheDatabasesForRandomHistories) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ClockScope clock(kNow);
    TempStore s;
    history(s, seed, 12);
    const std::vector<std::string> uids = task_uids(s.db());
    ASSERT_FALSE(uids.empty());
    // Taken before any memo is in use, so these lines come from the database and serve as the
    // reference for both parts below.
    const auto plain = answers(s.db(), uids);

    // By day: each day's memo answers its own tasks.
    std::vector<std::string> by_day;
    for (int d = 0; d < 12; ++d) {
      auto times = state::TaskTimes::of_day(s.db(), date_of(d));
      ASSERT_TRUE(times.ok());
      // Declared after `times`, so it is destroyed first and never leaves a pointer to a dead
      // memo.
      const state::UseTaskTimes use(s.db(), *times);
      auto q = s.db().prepare("SELECT uid FROM task WHERE date = ?1 AND uid IS NOT NULL ORDER BY uid");
      q->bind(1, date_of(d));
      auto day_uids = q->texts();
      ASSERT_TRUE(day_uids.ok());
      for (const std::string& line : answers(s.db(), *day_uids)) by_day.push_back(line);
    }
    // by_day is ordered by date and then uid, the reference by uid alone, so both are sorted
    // before comparing. Equality also shows that no task was missed or answered under two days.
    std::sort(by_day.begin(), by_day.end());
    std::vector<std::string> expected = plain;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(by_day, expected);

    // By uid range, in chunks of three; uids outside it go to the database.
    for (std::size_t i = 0; i < uids.size(); i += 3) {
      // The range excludes `after` and includes `last`. With seven uids, the chunk at i = 3 runs
      // from after uids[2] up to uids[5]; the first chunk starts from the empty string, which
      // sorts before every other uid.
      const std::string after = i ? uids[i - 1] : "";
      const std::string last = uids[std::min(i + 2, uids.size() - 1)];
      auto times = state::TaskTimes::of_uids(s.db(), after, last);
      ASSERT_TRUE(times.ok());
      const state::UseTaskTimes use(s.db(), *times);
      // Widens the window by one uid on each side where there is one. For seven uids and i = 3 it
      // covers indexes 2 to 6, while the memo holds 3 to 5, so memo and database answers are mixed
      // in one call.
      const std::size_t from = i ? i - 1 : 0, to = std::min(i + 4, uids.size());
      const std::vector<std::string> window(uids.begin() + from, uids.begin() + to);
      EXPECT_EQ(answers(s.db(), window), std::vector<std::string>(plain.begin() + from, plain.begin() + to));
    }
  }
}

TEST(TaskTimes, AMemoServesOnlyItsConnection) {
  ClockScope clock(kNow);
  TempStore s;
  history(s, 3, 4);
  auto times = state::TaskTimes::of_day(s.db(), date_of(0));
  ASSERT_TRUE(times.ok());
  auto other = s.open_again();
  ASSERT_TRUE(other.ok());
  {
    // The inner block ends this scope before the last check, which expects the pointer to be back
    // to null.
    const state::UseTaskTimes use(s.db(), *times);
    EXPECT_EQ(state::task_times(s.db()), &*times);
    EXPECT_EQ(state::task_times(other->db()), nullptr);
  }
  EXPECT_EQ(state::task_times(s.db()), nullptr);
}

// The whole import, slice by slice, with and without the memo: the same
// registers, stamps and all.
TEST(TaskTimes, TheImportWritesTheSameRegistersWithAndWithoutTheMemo) {
  for (bool low : {false, true}) {
    for (unsigned seed = 11; seed <= 12; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (low ? " low" : ""));
      ClockScope clock(kNow);
      TempStore s;
      history(s, seed, 16);
      const std::filesystem::path copy = s.dir().path() / "copy.sqlite";
      // Copies the finished history instead of building it twice, so both imports start from the
      // same rows, uids included.
      ASSERT_TRUE(s.db().exec("VACUUM INTO '" + copy.string() + "'").ok());
      auto other = testing_support::open_quiet(copy);
      ASSERT_TRUE(other.ok());
      auto import = [&](store::Connection& db, bool memo) {
        state::set_task_times_for_testing(memo);
        // Reseeded for each import, so the second draws the same bytes as the first and not the
        // ones that follow them.
        same_bytes.seed(seed);
        corvane::sync::crypt::set_random_source_for_testing(repeatable);
        EXPECT_TRUE(state::kv_set(db, "device", kMe).ok());
        // Calls import with a time budget of zero until it reports that it is done, so the work is
        // resumed across calls where it does not finish in one.
        for (bool done = false; !done;) {
          auto r = state::import(db, low, std::chrono::milliseconds(0));
          ASSERT_TRUE(r.ok()) << r.error().text();
          done = *r;
        }
        EXPECT_TRUE(state::finish_import(db, low).ok());
        // Both settings are global, so they are put back before the next import or test.
        state::set_task_times_for_testing(true);
        corvane::sync::crypt::set_random_source_for_testing(nullptr);
      };
      import(s.db(), true);
      import(other->db(), false);
      const auto with = testing_support::registers(s.db());
      const auto without = testing_support::registers(other->db());
      // Guards against a hollow pass: two imports that wrote nothing would also be equal.
      EXPECT_GT(with.size(), 50u);
      // Stops here on a mismatch, since the loop indexes both lists by the size of the first.
      ASSERT_EQ(with.size(), without.size());
      for (std::size_t i = 0; i < with.size(); ++i) {
        EXPECT_EQ(with[i].kind + " " + with[i].uid + " " + with[i].field + " " + std::to_string(with[i].ms) + " " +
                      with[i].val,
                  without[i].kind + " " + without[i].uid + " " + without[i].field + " " +
                      std::to_string(without[i].ms) + " " + without[i].val);
      }
    }
  }
}

}  // namespace import_times_test
}  // namespace
