/*
 * Exercises the shop, the walk, the panda's name, the daily saying, count parsing and the reading
 * of tasks for the game, each test on a fixture of its own with the clock set to noon. The helpers
 * insert rows straight into the focus, purchase and task tables, which yield the leaves, the
 * spending and the steps. A test then calls the store's operations and checks the returned world,
 * the translated refusal or the purchase rows left behind. Expected figures rest on the
 * catalogue's costs and places, so a change there means new numbers here.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/rules/game.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr std::int64_t kNoon = 1'704'110'400;  // 2024-01-01 12:00 UTC, a Monday

class Shop : public ::testing::Test {
 protected:
  store::Store& db() { return ts_.store(); }

  // A finished focus session of `minutes` this morning: a leaf a minute,
  // at most 120 a day, and nothing else.
  void focus_leaves(std::int64_t minutes) {
    // The session starts at 09:00 UTC, so 120 minutes end at 11:00, before the fixed noon. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    const std::int64_t start = kNoon - 3 * 3600;
    ASSERT_TRUE(db().db().run("INSERT INTO focus(text, started, ends, open, cap) VALUES('', ?1, ?2, 0, ?3)", start,
                              start + minutes * 60, start + 86400));
  }
  // Leaves already spent, as an earlier purchase.
  void spent(const char* item, std::int64_t cost) {
    // With active 0 the item is owned but not worn. A cost of 0 hands a test an item without
    // touching the balance.
    ASSERT_TRUE(db().db().run("INSERT INTO purchase(item, cost, active, at) VALUES(?1, ?2, 0, 0)", item, cost));
  }
  // `n` tasks of today, each finished: one step each.
  void finished_tasks(int n) {
    // Positions start at 0 on each call, so 4 tasks and then 1 more make 5 steps with position 0
    // used twice.
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(db().db().run(
          "INSERT INTO task(date, pos, text, added_at, done_at, routine_id) VALUES('2024-01-01', ?1, 'x', ?2, ?2, 1)", i,
          kNoon - 60));
  }
  // Records a failure and answers an empty view, since a fatal ASSERT cannot be used in a function
  // that returns a value.
  store::WorldView world() {
    auto w = db().world();
    EXPECT_TRUE(w) << w.error().text();
    return w ? *w : store::WorldView{};
  }
  // One "item:cost:active " entry per row, with its trailing space; sorting by item keeps the text
  // independent of the order of purchase.
  std::string bought() {
    std::string out;
    auto q = db().db().prepare_once("SELECT item, cost, active FROM purchase ORDER BY item");
    while (*q->step()) out += q->text(0) + ":" + q->text(1) + ":" + q->text(2) + " ";
    return out;
  }
  // Folds success into "ok", so that a failed comparison prints the sentence the store gave.
  std::string refusal(const store::Result<store::WorldView>& r) { return r ? "ok" : r.error().text(); }

  // Members are built in this order and destroyed in reverse, so zone, language and clock are set
  // before the store is made and outlast it.
  TzScope tz_{"UTC"};
  LangScope lang_{l10n::Lang::English};
  ClockScope clock_{kNoon * 1000};
  TempStore ts_;
};

TEST_F(Shop, BuyingWithTooFewLeavesWritesNothing) {
  focus_leaves(100);
  spent("crown", 71);  // balance 29
  EXPECT_EQ(world().balance, 29u);
  const std::string before = testing_support::snapshot(db().db()) + bought();
  // 100 leaves minus 71 spent is 29, one below the flower's 30.
  EXPECT_EQ(refusal(db().buy("flower")), "1 leaf short. Finish a few more tasks.");
  EXPECT_EQ(testing_support::snapshot(db().db()) + bought(), before);
  {
    LangScope polish(l10n::Lang::Polish);
    EXPECT_EQ(refusal(db().buy("flower")), "Brakuje Ci 1 liścia. Ukończ jeszcze kilka zadań.");
  }
  // Earned leaves are now 101, so the balance is 101 - 71 = 30 and the flower takes it to exactly
  // 0.
  focus_leaves(1);  // now 30
  auto w = db().buy("flower");
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->balance, 0u);
  EXPECT_EQ(bought(), "crown:71:0 flower:30:1 ");
  EXPECT_TRUE(w->wares[0].owned && w->wares[0].on);
  // Spending never lowers the level: it follows the lifetime leaves.
  auto g = db().game();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->leaves, 101u);
}

TEST_F(Shop, RefusalsInTheirOrder) {
  focus_leaves(120);
  finished_tasks(4);
  struct Case {
    const char* id;
    std::string want;
  };
  // Ids are matched with their letter case, so "Flower" is unknown although "flower" is sold.
  EXPECT_EQ(refusal(db().buy("Flower")), "There is no such thing in the shop.");
  EXPECT_EQ(refusal(db().buy("straw")), "Reach Misty Bridge first.");
  {
    LangScope german(l10n::Lang::German);
    EXPECT_EQ(refusal(db().buy("straw")), "Erreiche zuerst: Nebelbrücke.");
  }
  ASSERT_EQ(refusal(db().buy("flower")), "ok");
  EXPECT_EQ(refusal(db().buy("flower")), "You already have the flower.");
  {
    LangScope german(l10n::Lang::German);
    EXPECT_EQ(refusal(db().buy("flower")), "Das hast du schon: Blume.");
  }
  // The fifth step reaches the place at index 1; the next one is 10 steps on, at 15.
  finished_tasks(1);  // 5 steps: Misty Bridge
  auto w = world();
  EXPECT_EQ(w.region, 1u);
  EXPECT_EQ(w.stops[1].reached, true);
  EXPECT_EQ(w.stops[2].away, 10u);
  EXPECT_FALSE(w.wares[5].locked);
  EXPECT_EQ(w.wares[10].locked, "Moon Lake");
  EXPECT_EQ(refusal(db().buy("straw")), "ok");
}

TEST_F(Shop, WearingAndPlacing) {
  focus_leaves(120);
  finished_tasks(5);
  for (const char* id : {"flower", "straw", "lantern", "pond"}) spent(id, 0);
  // Reads the world anew on each call, so it sees what the last write stored. An id missing from
  // the wares also answers false.
  auto on = [&](const char* id) {
    for (const auto& w : world().wares)
      if (w.id == id) return w.on;
    return false;
  };
  ASSERT_EQ(refusal(db().wear("flower", true)), "ok");
  ASSERT_EQ(refusal(db().wear("straw", true)), "ok");
  // The flower and the straw share a slot, so putting one on takes the other off; the lantern and
  // the pond below stay on together.
  EXPECT_FALSE(on("flower"));
  EXPECT_TRUE(on("straw"));
  ASSERT_EQ(refusal(db().wear("lantern", true)), "ok");
  ASSERT_EQ(refusal(db().wear("pond", true)), "ok");
  EXPECT_TRUE(on("lantern") && on("pond"));
  const std::string before = bought();
  EXPECT_EQ(refusal(db().wear("bow", true)), "You don't have the bow tie yet.");
  EXPECT_EQ(refusal(db().wear("nothing", true)), "There is no such thing in the shop.");
  EXPECT_EQ(bought(), before);
  ASSERT_EQ(refusal(db().wear("pond", false)), "ok");
  EXPECT_EQ(bought(), "flower:0:0 lantern:0:1 pond:0:0 straw:0:1 ");
}

TEST_F(Shop, VisitingAndNaming) {
  finished_tasks(5);
  ASSERT_EQ(refusal(db().visit(0)), "ok");
  EXPECT_EQ(*db().setting("view"), "0");
  EXPECT_EQ(world().view, 0u);
  // Index 1 is the furthest place reached with 5 steps, and choosing it stores an empty setting
  // instead of "1".
  ASSERT_EQ(refusal(db().visit(1)), "ok");
  EXPECT_EQ(*db().setting("view"), "");  // follows the panda from now on
  EXPECT_EQ(refusal(db().visit(2)), "The panda has not been there yet.");
  ASSERT_TRUE(db().set_setting("view", "7"));  // beyond the region: ignored
  EXPECT_EQ(world().view, 1u);

  EXPECT_EQ(world().name, "Mochi");
  // Runs of blanks become one space and the ends are trimmed; the 30 letters are cut to 24, a to
  // x; a no-break space counts as a blank.
  const std::pair<std::string, std::string> names[] = {
      {"  Bao \t  Bao  ", "Bao Bao"},
      {"abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
      {"Żółć\u00a0Gęś", "Żółć Gęś"},
  };
  for (const auto& [typed, kept] : names) {
    ASSERT_EQ(refusal(db().name_panda(typed)), "ok");
    EXPECT_EQ(world().name, kept);
  }
  EXPECT_EQ(refusal(db().name_panda("   ")), "Every panda needs a name.");
  EXPECT_EQ(world().name, "Żółć Gęś");
}

TEST_F(Shop, SayingOfTheDayAndFortune) {
  // The saying's index is 5 times the day number mod 14: day 1 gives 5, day 3 gives 15 mod 14 = 1,
  // and day 14 gives 0 again, the same as day 0.
  const std::pair<std::int64_t, std::string> days[] = {
      {0, "A finished small thing outweighs a planned large one."},
      {1, "You already did the hard part: you started."},
      {3, "Tomorrow you will be glad about today."},
      {14, "A finished small thing outweighs a planned large one."},
      {-1, "The path is made of exactly these days."},  // 1969-12-31: (5 × −1) mod 14 = 9
  };
  for (const auto& [day, saying] : days) {
    clock_.set((day * 86400 + 3600) * 1000);
    EXPECT_EQ(store::saying_of_the_day(), saying) << day;
  }
  clock_.set(kNoon * 1000);
  EXPECT_FALSE(world().fortune);
  auto j = store::to_json(world());
  EXPECT_TRUE(j["fortune"].is_null());
  EXPECT_TRUE(j["focus"].is_null());
  // The text is compared whole, which also pins the order of the keys. With no leaves earned,
  // "short" equals the full cost of 30.
  EXPECT_EQ(j["wares"][0].dump(),
            R"({"id":"flower","name":"Flower","kind":"head","cost":30,"owned":false,"on":false,"short":30,"locked":null})");
}

TEST_F(Shop, ParseCount) {
  // Leading zeros are accepted, blanks and a minus are not; the largest 64-bit value passes and
  // one more is refused instead of wrapping.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"", std::nullopt}, {"+", std::nullopt}, {"7", 7}, {"+7", 7}, {"007", 7}, {" 7", std::nullopt},
      {"-1", std::nullopt}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(store::parse_count(text), want) << text;
}

TEST_F(Shop, GameEntriesInLocalTime) {
  TzScope warsaw("Europe/Warsaw");
  // Added at 23:30 UTC on 2023-12-31: already 00:30 on New Year's Day in Warsaw.
  ASSERT_TRUE(db().db().run(
      "INSERT INTO task(date, pos, text, added_at, done_at) VALUES('2024-01-01', 0, 'x', ?1, ?2)",
      std::int64_t(1'704'065'400), kNoon));
  // A removed task must not reach the game, so only the first row is expected.
  ASSERT_TRUE(db().db().run(
      "INSERT INTO task(date, pos, text, added_at, removed_at) VALUES('2024-01-01', 1, 'gone', 0, 1)"));
  auto entries = store::game_entries(db());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(game::format_date((*entries)[0].added.date), "2024-01-01");
  // Warsaw is an hour ahead of UTC in winter: 00:30 is 1800 seconds after local midnight, and noon
  // UTC is 13:00.
  EXPECT_EQ((*entries)[0].added.seconds, 1800);
  EXPECT_EQ((*entries)[0].done->seconds, 13 * 3600);
}

// A database failure while the cleared days are stepped through is the
// game's failure, not a shorter list that would report wrong leaves.
TEST_F(Shop, FailureWhileReadingClearedDaysIsAnError) {
  for (const char* date : {"2023-12-01", "2023-12-02", "2023-12-03"})
    ASSERT_TRUE(db().db().run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, '', 1, 0, 3)", date));
  // Succeeds on the plain table first, so the later failure can only come from the view that takes
  // its name.
  ASSERT_TRUE(db().game());
  // The third row fails when it is read.
  ASSERT_TRUE(db().db().exec(
      "ALTER TABLE day RENAME TO day_kept;"
      "CREATE VIEW day AS SELECT date, body, rev, done, "
      "CASE WHEN date > '2023-12-02' THEN abs(-9223372036854775807 - 1) ELSE open END AS open FROM day_kept"));
  // SQLite's abs() raises an integer overflow for the smallest 64-bit number, and only once a row
  // is evaluated, so the query itself still prepares.
  auto g = db().game();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind(), store::Error::Kind::Database);
}

// Two programs buy at once with leaves for one item: exactly one succeeds.
// Both pass their checks while this test holds the write lock, so both
// then wait for the lock with the balance they read before it.
TEST_F(Shop, TwoBuysAtOnceSpendOnlyWhatThereIs) {
  focus_leaves(100);
  spent("crown", 60);  // balance 40: the flower (30) or the scarf (40), not both
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> kids;
  for (const char* id : {"flower", "scarf"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's own copy of the write end would keep its read on the pipe from ever seeing end
      // of file.
      close(go[1]);
      close(ready[0]);
      // A SQLite connection must not be used across fork, so each child opens its own.
      auto mine = ts_.open_again();
      char c = 'r';
      // Reports ready with one byte, then blocks until the parent closes its end, when read
      // answers 0.
      if (!mine || write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 0) _exit(3);
      auto r = mine->buy(id);
      // Codes: 0 bought, 1 too few leaves, 2 another refusal, 3 setup failed. _exit skips the
      // destructors and test teardown that belong to the parent.
      _exit(r ? 0 : (r.error().text().find("short") != std::string::npos ? 1 : 2));
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(ready[1]);
  char c;
  // One byte per child: both stores are open before the lock is taken.
  for (std::size_t i = 0; i < kids.size(); ++i) ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_TRUE(db().db().exec("BEGIN IMMEDIATE"));
  close(go[1]);  // both start now
  // Long enough for both to reach the lock, yet well under the 5 seconds of kBusyTimeoutMs after
  // which waiting would fail.
  usleep(1'500'000);
  ASSERT_TRUE(db().db().exec("ROLLBACK"));
  std::vector<int> codes;
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    codes.push_back(WEXITSTATUS(status));
  }
  // Either child may win, so the codes are sorted. The flower leaves 10 leaves and the scarf 0,
  // hence at most 10 below.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{0, 1}));
  EXPECT_LE(world().balance, 10u);
  // The crown and the one item that was bought.
  auto rows = db().db().query_int("SELECT count(*) FROM purchase");
  EXPECT_EQ(**rows, 2);
}

}  // namespace
