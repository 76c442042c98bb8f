/*
 * Saves pages into a temporary store under a set clock and checks which task rows they end up
 * with. The usual path is to save a page, note the row ids in page order, move the clock, save an
 * edited page and compare the ids, positions and times read back by SQL. Two tests skip the store
 * and call likeness and pair_versions directly; others go through task_id, insert_task and
 * find_task.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;

constexpr std::int64_t kStart = 1'700'000'000;  // seconds
constexpr const char* kDate = "2024-03-05";

// Filled by position from the columns that live() selects, so the field order must match that
// query. done_at is empty while the task is open.
struct Row {
  std::int64_t id;
  std::int64_t pos;
  std::string text;
  std::optional<std::int64_t> done_at;
};

// Stores the page as the user's editor would, through the day writer.
store::Status save(TempStore& s, const std::string& body, const char* date = kDate) {
  return s->write([&]() -> store::Status {
    auto stored = store::read_day(s.db(), date);
    if (!stored) return stored.error();
    return store::write_day(s.db(), date, *stored, body, false);
  });
}

// Ordered by pos and without removed rows, so index i is task line i of the page. The tests use
// these indices to name rows.
std::vector<Row> live(TempStore& s, const char* date = kDate) {
  std::vector<Row> rows;
  auto q = s.db().prepare("SELECT id, pos, text, done_at FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
  EXPECT_TRUE(q.ok());
  q->bind(1, date);
  while (*q->step()) rows.push_back({q->int64(0), q->int64(1), q->text(2), q->opt_int64(3)});
  return rows;
}

std::vector<std::int64_t> live_ids(TempStore& s) {
  std::vector<std::int64_t> ids;
  for (const auto& r : live(s)) ids.push_back(r.id);
  return ids;
}

// A failed query or an empty result gives -1, a value no test here expects, so the comparison that
// follows fails as well.
std::int64_t number(TempStore& s, const std::string& sql) {
  auto v = s.db().query_int(sql);
  EXPECT_TRUE(v.ok()) << sql;
  return v.ok() ? v->value_or(-1) : -1;
}

class Mirror : public ::testing::Test {
 protected:
  Mirror() : clock_(kStart * 1000) {}
  void at(std::int64_t seconds) { clock_.set(seconds * 1000); }
  void save(const std::string& body) {
    auto r = ::save(s_, body);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  std::vector<Row> live() { return ::live(s_); }
  std::vector<std::int64_t> live_ids() { return ::live_ids(s_); }
  std::int64_t number(const std::string& sql) { return ::number(s_, sql); }

  ClockScope clock_;
  TempStore s_;
};

TEST(Likeness, CountsCharactersNotBytes) {
  struct Case {
    const char* a;
    const char* b;
    double want;
  };
  // When one text begins or ends the other, the score is 0.9 plus a tenth of the length ratio: abc
  // and abcd give 0.9 + 0.1 * 3 / 4 = 0.975. Otherwise the shared ends are divided by the longer
  // length. Counted in bytes, the Polish pair would be 7 of 9 instead of 4 of 6.
  const Case cases[] = {
      {"abc", "abcd", 0.975},
      {"abcd", "abc", 0.975},
      {"", "anything", 0},
      {"anything", "", 0},
      {"same", "same", 1},
      {"Buy milk", "Buy mlik", 6.0 / 8},    // prefix "Buy m", suffix "k"
      {"żółw", "żółwie", 0.9 + 0.1 * 4 / 6},  // a prefix, counted in characters
      {"xabc", "yabc", 3.0 / 4},
      {"abc", "xyz", 0},
      {"aXa", "aYa", 2.0 / 3},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(store::likeness(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// Each edit maps the new lines to the rows of the old ones: want[i] is the
// index of the old line whose row the new line i keeps, or -1 for a new row.
// Two versions of a page paired as the mirror pairs a save: each line of
// the newer one names the line of the older one it keeps the row of.
TEST(PairVersions, EachLineNamesTheLineItWasSavedFrom) {
  constexpr std::optional<std::size_t> none;
  struct Case {
    const char* before;
    const char* after;
    std::vector<std::optional<std::size_t>> from;
  };
  // Buy milk and Buy oat milk share 4 characters in front and 5 behind, capped at the shorter
  // length: 8 / 12, above the 0.5 needed. Call Anna and call the bank share neither end; they pair
  // as the only line and row left, at the same place and with the same first word, letter case
  // aside.
  const Case cases[] = {
      {"- [ ] A\n- [ ] B\n", "- [ ] B\n- [ ] A\n", {1, 0}},
      {"- [ ] A\n- [ ] Call Anna\n", "- [ ] A\n- [ ] Call Anna today\n- [ ] New\n", {0, 1, none}},
      {"- [ ] Buy milk\n- [ ] Call Anna\n", "- [ ] Buy oat milk\n- [ ] Call Anna at 5\n", {0, 1}},
      {"- [ ] Walk\n- [ ] Walk\n", "- [x] Walk\n- [ ] Walk\n", {0, 1}},
      {"- [ ] Call Anna\n", "- [ ] call the bank\n", {0}},
      {"- [ ] Call Anna\n- [ ] X\n", "- [ ] Something else\n- [ ] Y\n", {none, none}},
      {"", "- [ ] A\n", {none}},
      {"- [ ] A\n", "", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store::pair_versions(md::tasks(c.before), md::tasks(c.after)), c.from) << c.before << "->" << c.after;
}

TEST_F(Mirror, EditsKeepIds) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    std::vector<int> want;
  };
  // Buy milk! scores 8 / 9 against the row at its own place but 0.9 + 0.1 * 8 / 9 against Buy milk
  // two places away, so row 2 wins. The text task scores 0.95 against both task one and task two,
  // which leaves the distance to decide, and then the later row. abcdef and abXYZW share 2 of 6,
  // and their places differ, so the lone rewrite does not join them either.
  const Case cases[] = {
      {"typo fixed", "- [ ] Buy milk\n- [ ] Call Anna\n", "- [ ] Buy mlik\n- [ ] Call Anna\n", {0, 1}},
      {"reordered", "- [ ] a\n- [ ] b\n- [ ] c\n", "- [ ] c\n- [ ] a\n- [ ] b\n", {2, 0, 1}},
      {"ticked", "- [ ] a\n- [ ] b\n", "- [ ] a\n- [x] b\n", {0, 1}},
      {"pasted above", "- [ ] Call Anna\n- [ ] Pay rent\n",
       "- [ ] Water plants\n- [ ] Book flights\n- [ ] Call Anna\n- [ ] Pay rent\n", {-1, -1, 0, 1}},
      {"same texts keep their order", "- [ ] x\n- [ ] y\n- [ ] x\n", "- [ ] y\n- [ ] x\n- [ ] x\n", {1, 0, 2}},
      {"lone rewrite, same first word", "- [ ] Call Anna\n- [ ] Pay rent\n",
       "- [ ] call the bank\n- [ ] Pay rent\n", {0, 1}},
      {"lone rewrite, other first word", "- [ ] Call Anna\n- [ ] Pay rent\n",
       "- [ ] Phone the bank\n- [ ] Pay rent\n", {-1, 1}},
      {"two rewrites", "- [ ] Call Anna\n- [ ] Pay rent\n", "- [ ] Call the bank\n- [ ] Pay the tax\n",
       {-1, -1}},
      {"nested and moved into a list", "- [ ] Trip\n- [ ] Passport\n", "- [ ] Trip\n  - [ ] Passport\n", {0, 1}},
      {"markup added", "- [ ] Buy milk\n", "- [ ] Buy **milk** #shop\n", {0}},
      // Equal texts keep the rows of their places whatever their states,
      // so a ticked line never takes its twin's note, plan or place.
      {"states changed on equal texts", "- [ ] a\n- [x] a\n", "- [x] a\n- [ ] a\n", {0, 1}},
      {"first of two equal lines ticked", "- [ ] a\n- [ ] a\n", "- [x] a\n- [ ] a\n", {0, 1}},
      {"second of two equal lines ticked", "- [ ] a\n- [ ] a\n", "- [ ] a\n- [x] a\n", {0, 1}},
      {"first of two done lines unticked", "- [x] a\n- [x] a\n", "- [ ] a\n- [x] a\n", {0, 1}},
      {"middle of three equal lines ticked", "- [x] a\n- [ ] a\n- [ ] a\n", "- [x] a\n- [x] a\n- [ ] a\n",
       {0, 1, 2}},
      {"equal line ticked among others", "- [ ] a\n- [ ] b\n- [ ] a\n", "- [x] a\n- [ ] b\n- [ ] a\n", {0, 1, 2}},
      {"one of three equal lines cut", "- [ ] a\n- [ ] b\n- [ ] a\n- [ ] a\n", "- [ ] a\n- [ ] b\n- [ ] a\n",
       {0, 1, 2}},
      {"equal line ticked and another added", "- [ ] a\n- [ ] a\n", "- [x] a\n- [ ] a\n- [ ] a\n", {0, 1, -1}},
      {"similar: the more alike wins over the nearer", "- [ ] Buy milk.\n- [ ] zzz\n- [ ] Buy milk\n",
       "- [ ] Buy milk!\n- [ ] zzz\n", {2, 1}},
      {"similar: the nearer wins a tie", "- [ ] task one\n- [ ] zzz\n- [ ] yyy\n- [ ] task two\n",
       "- [ ] zzz\n- [ ] task\n- [ ] yyy\n", {1, 0, 2}},
      {"similar: the later wins a full tie", "- [ ] task one\n- [ ] zzz\n- [ ] task two\n",
       "- [ ] zzz\n- [ ] task\n", {1, 2}},
      {"below the likeness threshold", "- [ ] abcdef\n- [ ] zzz\n", "- [ ] zzz\n- [ ] abXYZW\n", {1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own store: rows removed in one case would still be within the revival
    // window and could pair with lines of the next.
    TempStore fresh;
    at(kStart);
    ASSERT_TRUE(::save(fresh, c.before).ok());
    const auto old_ids = ::live_ids(fresh);
    at(kStart + 5);
    ASSERT_TRUE(::save(fresh, c.after).ok());
    const auto rows = ::live(fresh);
    ASSERT_EQ(rows.size(), c.want.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].pos, static_cast<std::int64_t>(i));
      if (c.want[i] >= 0) {
        EXPECT_EQ(rows[i].id, old_ids[static_cast<std::size_t>(c.want[i])]) << "line " << i;
      } else {
        for (auto id : old_ids) EXPECT_NE(rows[i].id, id) << "line " << i;
      }
    }
  }
}

TEST_F(Mirror, TickingSetsAndClearsTheDoneTime) {
  save("- [ ] a\n- [ ] b\n");
  const auto ids = live_ids();
  at(kStart + 60);
  save("- [ ] a\n- [x] b\n");
  auto rows = live();
  EXPECT_EQ(rows[1].id, ids[1]);
  EXPECT_EQ(rows[1].done_at, kStart + 60);
  at(kStart + 120);
  save("- [x] b\n- [ ] a\n");  // moved up: the done time stays
  rows = live();
  EXPECT_EQ(rows[0].id, ids[1]);
  EXPECT_EQ(rows[0].done_at, kStart + 60);
  save("- [ ] b\n- [ ] a\n");
  rows = live();
  EXPECT_EQ(rows[0].id, ids[1]);
  EXPECT_EQ(rows[0].done_at, std::nullopt);
}

TEST_F(Mirror, NewTickedLineIsDoneNow) {
  save("- [x] done already\n");
  auto rows = live();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].done_at, kStart);
  EXPECT_EQ(number("SELECT added_at FROM task"), kStart);
}

TEST_F(Mirror, UnchangedRowsAreNotWritten) {
  save("- [ ] a\n- [ ] b\n");
  // SQLite counts a row as changed even when an UPDATE writes the values it already had, so an
  // equal count means no UPDATE reached a task.
  const auto changes = sqlite3_total_changes(s_.db().raw());
  auto r = s_->write([&]() -> store::Status {
    return store::mirror_tasks(s_.db(), kDate, md::tasks("- [ ] a\n- [ ] b\n"), kStart + 1);
  });
  ASSERT_TRUE(r.ok());
  // Only the tracking stop may have run, and it touched nothing.
  EXPECT_EQ(sqlite3_total_changes(s_.db().raw()), changes);
}

TEST_F(Mirror, CutAndPasteBackRevivesWithinTheWindow) {
  struct Case {
    const char* name;
    std::int64_t later;
    bool dropped;
    bool same;
  };
  // The removal is at kStart, and a row stays a candidate while removed_at > now - 600. At 599
  // seconds that reads kStart > kStart - 1, which holds; at 600 it reads kStart > kStart, which
  // does not. The dropped case is well inside the window, so only dropped_at keeps its row out.
  const Case cases[] = {
      {"within the window", 599, false, true},
      {"after the window", 600, false, false},
      {"removed explicitly", 10, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore t;
    at(kStart);
    ASSERT_TRUE(::save(t, "- [ ] Call Anna\n- [ ] Pay rent\n").ok());
    const auto ids = ::live_ids(t);
    ASSERT_TRUE(::save(t, "- [ ] Pay rent\n").ok());
    EXPECT_EQ(::number(t, "SELECT removed_at FROM task WHERE id = " + std::to_string(ids[0])), kStart);
    if (c.dropped) {
      ASSERT_TRUE(t.db().run("UPDATE task SET dropped_at = ?2 WHERE id = ?1", ids[0], kStart).ok());
    }
    at(kStart + c.later);
    ASSERT_TRUE(::save(t, "- [ ] Pay rent\n- [ ] Call Anna\n").ok());
    const auto rows = ::live(t);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, ids[1]);
    EXPECT_EQ(rows[1].id == ids[0], c.same);
  }
}

TEST_F(Mirror, SameTextTakesALiveRowBeforeARecentlyRemovedOne) {
  save("- [ ] a\n- [ ] a\n- [ ] b\n");
  const auto ids = live_ids();
  at(kStart + 10);
  save("- [ ] a\n- [ ] b\n");  // the second "a" goes
  EXPECT_EQ(number("SELECT removed_at FROM task WHERE id = " + std::to_string(ids[1])), kStart + 10);
  at(kStart + 20);
  save("- [x] a\n- [x] a\n- [ ] b\n");
  const auto rows = live();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, ids[0]);  // the live row, in the other state
  EXPECT_EQ(rows[1].id, ids[1]);  // the removed row, brought back
  EXPECT_EQ(rows[1].done_at, kStart + 20);
  EXPECT_EQ(rows[2].id, ids[2]);
}

TEST_F(Mirror, RemovedLineStopsItsTracking) {
  save("- [ ] a\n- [ ] b\n- [ ] c\n");
  const auto ids = live_ids();
  // a: running since earlier; b: a stretch that claims to start later than
  // the mirror runs (another device's clock); c stays and keeps running.
  ASSERT_TRUE(s_.db().run("INSERT INTO track(task_id, started) VALUES(?1, ?2), (?3, ?4), (?5, ?6)", ids[0],
                          kStart - 100, ids[1], kStart + 500, ids[2], kStart - 50)
                  .ok());
  at(kStart + 10);
  save("- [ ] c\n");
  // A track ends at max(started, now): a closes at kStart + 10, but b at its own start of kStart +
  // 500, so that no track ends before it began.
  EXPECT_EQ(number("SELECT ended FROM track WHERE task_id = " + std::to_string(ids[0])), kStart + 10);
  EXPECT_EQ(number("SELECT ended FROM track WHERE task_id = " + std::to_string(ids[1])), kStart + 500);
  EXPECT_EQ(number("SELECT ended IS NULL FROM track WHERE task_id = " + std::to_string(ids[2])), 1);
  save("- [x] c\n");  // finished: its tracking stops too
  EXPECT_EQ(number("SELECT ended FROM track WHERE task_id = " + std::to_string(ids[2])), kStart + 10);
}

TEST_F(Mirror, TaskIdFindsTheNearestLineWithTheText) {
  save("- [ ] Call\n- [ ] a\n- [ ] b\n- [ ] c\n- [x] Call\n");
  const auto ids = live_ids();
  struct Case {
    std::size_t index;
    std::int64_t want;
  };
  for (const Case c : {Case{2, ids[0]}, Case{3, ids[4]}, Case{0, ids[0]}, Case{99, ids[4]}}) {
    auto id = s_->write([&] { return store::task_id(s_.store(), kDate, c.index, "Call"); });
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(*id, c.want) << c.index;
  }
}

TEST_F(Mirror, TaskIdMirrorsAPageChangedElsewhere) {
  save("- [ ] a\n- [ ] b\n");
  const auto ids = live_ids();
  // Another writer changed the page without mirroring it.
  ASSERT_TRUE(s_.db().run("UPDATE day SET body = ?2 WHERE date = ?1", kDate, "- [ ] new\n- [ ] b\n- [ ] a\n").ok());
  // Row a still has pos 0 from the first save. Its id is found under pos 2 only because task_id
  // mirrors the changed page before it looks.
  auto id = s_->write([&] { return store::task_id(s_.store(), kDate, 2, "a"); });
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(*id, ids[0]);
}

TEST_F(Mirror, TaskIdOfAMissingTaskFailsAndWritesNothing) {
  save("- [ ] a\n");
  // Mirroring this page retires row a and adds one for b, and only then is the text a not found.
  // The checks at the end show that the error undoes both.
  ASSERT_TRUE(s_.db().run("UPDATE day SET body = ?2 WHERE date = ?1", kDate, "- [ ] b\n").ok());
  LangScope english(l10n::Lang::English);
  auto id = s_->write([&] { return store::task_id(s_.store(), kDate, 0, "a"); });
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().kind(), store::Error::Kind::NoTask);
  EXPECT_EQ(id.error().text(), "No task \"a\" on that day. It may have been edited or moved.");
  // The mirror run inside the failed write was rolled back.
  EXPECT_EQ(live().size(), 1u);
  EXPECT_EQ(live()[0].text, "a");
}

TEST_F(Mirror, InsertTaskAddsLineAndRow) {
  save("# Today\n\n- [ ] a\n- [x] done\n");
  const auto ids = live_ids();
  at(kStart + 30);
  auto k = s_->write([&] { return store::insert_task(s_.store(), kDate, "Call Anna"); });
  ASSERT_TRUE(k.ok()) << k.error().text();
  auto stored = store::read_day(s_.db(), kDate);
  ASSERT_TRUE(stored.ok());
  const auto lines = md::tasks(stored->body);
  ASSERT_GT(lines.size(), *k);
  EXPECT_EQ(lines[*k].text, "Call Anna");
  EXPECT_FALSE(lines[*k].done);
  const auto rows = live();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[*k].text, "Call Anna");
  EXPECT_EQ(number("SELECT added_at FROM task WHERE text = 'Call Anna'"), kStart + 30);
  for (const auto& r : rows)
    if (r.text != "Call Anna") {
      EXPECT_TRUE(r.id == ids[0] || r.id == ids[1]);
    }
  EXPECT_EQ(stored->rev, 2);
}

TEST_F(Mirror, InsertTaskNeverRevivesARemovedRow) {
  save("- [ ] Call Anna\n- [ ] b\n");
  const auto old = live_ids()[0];
  save("- [ ] b\n");
  // Five seconds after its removal the old row could still be revived. insert_task therefore first
  // sets its removed_at to 1, far outside the window, and adds a new row.
  at(kStart + 5);
  auto k = s_->write([&] { return store::insert_task(s_.store(), kDate, "Call Anna"); });
  ASSERT_TRUE(k.ok()) << k.error().text();
  for (const auto& r : live()) EXPECT_NE(r.id, old);
  EXPECT_EQ(number("SELECT removed_at FROM task WHERE id = " + std::to_string(old)), 1);
}

TEST_F(Mirror, InsertTaskIntoAnEmptyDay) {
  auto k = s_->write([&] { return store::insert_task(s_.store(), kDate, "First"); });
  ASSERT_TRUE(k.ok()) << k.error().text();
  EXPECT_EQ(*k, 0u);
  ASSERT_EQ(live().size(), 1u);
  EXPECT_EQ(live()[0].text, "First");
  EXPECT_EQ(number("SELECT open FROM day"), 1);
}

TEST_F(Mirror, InsertTaskRefusesAPageOverTheLimit) {
  // The body is 9 + (kDayLimit - 12) + 1 bytes, two below the limit, so it can be saved; the new
  // line of 15 characters takes the page over it.
  const std::string body = "- [ ] a\n\n" + std::string(store::kDayLimit - 12, 'x') + "\n";
  save(body);
  const auto before = live();
  LangScope english(l10n::Lang::English);
  auto k = s_->write([&] { return store::insert_task(s_.store(), kDate, "Call Anna"); });
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().text(), "This day is too long to save (1 MB limit).");
  auto stored = store::read_day(s_.db(), kDate);
  EXPECT_EQ(stored->body, body);
  EXPECT_EQ(stored->rev, 1);
  EXPECT_EQ(live().size(), before.size());
  EXPECT_EQ(number("SELECT count(*) FROM task"), 1);
}

TEST_F(Mirror, FindTaskAndLiveIds) {
  save("- [ ] a\n- [x] b\n- [ ] c\n");
  auto ids = live_ids();
  auto found = s_->find_task(ids[2]);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, (store::TaskSpot{kDate, 2, "c"}));
  // Cutting c leaves its row in the table, marked as removed, and find_task then answers with an
  // empty optional, not an error. live_task_ids also leaves out b, which is done.
  save("- [ ] a\n- [x] b\n");
  found = s_->find_task(ids[2]);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  auto open = s_->live_task_ids();
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(*open, (std::vector<std::int64_t>{ids[0]}));
}

TEST_F(Mirror, ManyEqualLinesStayLinear) {
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "- [ ] same\n";
  save(body);
  const auto ids = live_ids();
  // Both versions have 3000 lines of this text, and equal counts pair in order without the
  // alignment table, which would need about nine million entries. Line i + 1 therefore keeps row
  // i.
  save("- [ ] other\n" + body);
  const auto rows = live();
  ASSERT_EQ(rows.size(), ids.size() + 1);
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(rows[i + 1].id, ids[i]);
}

// No text matches exactly, so the pairing rests on likeness. Task 123 #work and Task 123 #job
// share 10 characters of 14, about 0.71, while Task 124 #work shares only 7 of 14 with the latter,
// so the line's own row scores higher.
TEST_F(Mirror, LabelRenamedOnEveryLineKeepsEveryId) {
  std::string before, after;
  for (int i = 0; i < 1000; ++i) {
    before += "- [ ] Task " + std::to_string(i) + " #work\n";
    after += "- [ ] Task " + std::to_string(i) + " #job\n";
  }
  save(before);
  const auto ids = live_ids();
  save(after);
  EXPECT_EQ(live_ids(), ids);
}

}  // namespace
