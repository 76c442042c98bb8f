// Publishing registers into the shared document, the clock check, picking
// winners and counting put-off days.
#include "core/sync/state/publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/state/kv.h"
#include "core/testing/store_fixture.h"

namespace {

namespace doc = corvane::sync::doc;
namespace state = corvane::sync::state;
using state::Reg;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr std::int64_t kNow = 1'750'000'000'000;
// Sixty of these make state::kAheadMs (60 * 86,400,000 = 5,184,000,000), so 59, 60 and 61 days
// fall just inside, on and just past the limit.
constexpr std::int64_t kDay = 86'400'000;

Reg reg(std::string kind, std::string uid, std::string field, std::int64_t ms, std::string dev, std::string val) {
  Reg r;
  r.kind = std::move(kind);
  r.uid = std::move(uid);
  r.field = std::move(field);
  r.ms = ms;
  r.dev = std::move(dev);
  r.val = std::move(val);
  return r;
}

class Outgoing : public ::testing::Test {
 protected:
  // The tests use this same id as `dev` for registers written here; the clock check table relies
  // on it to tell own registers from those of others.
  void SetUp() override { ASSERT_TRUE(state::kv_set(db(), "device", "00000000000000aa").ok()); }
  store::Connection& db() { return s_.db(); }
  std::optional<std::string> kv(const std::string& key) {
    auto v = state::kv_get(db(), key);
    EXPECT_TRUE(v.ok());
    return *v;
  }
  void put(const Reg& r, bool out) { ASSERT_TRUE(state::put_reg(db(), r, out).ok()); }
  std::int64_t count(const std::string& sql) {
    auto n = db().query_int(sql);
    EXPECT_TRUE(n.ok());
    // A query that yields no value gives -1, which cannot be mistaken for a real count of zero.
    return n->value_or(-1);
  }
  // One publish in its own transaction; nullopt on error.
  std::optional<bool> publish(doc::Doc& d, std::int64_t limit) {
    EXPECT_TRUE(db().begin_immediate().ok());
    auto more = state::publish(db(), d, limit);
    EXPECT_TRUE(more.ok()) << (more.ok() ? "" : more.error().text());
    EXPECT_TRUE(db().commit().ok());
    return more.ok() ? std::optional<bool>(*more) : std::nullopt;
  }
  // Loads sync_doc afresh and answers the value under the key, if any.
  std::vector<Reg> stored_values(const std::string& key) {
    // Reading through a fresh load shows that the change reached the sync_doc table, not just the
    // document object that publish was given.
    auto d = doc::load(db());
    EXPECT_TRUE(d.ok());
    auto v = doc::values(*d, key);
    EXPECT_TRUE(v.ok());
    return *v;
  }

  // Members are built in order of declaration, so the clock is already fixed when the store opens
  // and stays fixed until the store is gone.
  ClockScope clock_{kNow};
  TempStore s_;
};

TEST_F(Outgoing, ManyRegistersTakeSeveralCalls) {
  ASSERT_TRUE(db().begin_immediate().ok());
  for (int i = 0; i < 12001; ++i) {
    char uid[16];
    // Zero padding makes key order equal to number order: without it "u10" would sort before "u2".
    // It also makes u12000 the last key, which has to travel in the third change.
    std::snprintf(uid, sizeof uid, "u%05d", i);
    put(reg("t", uid, "note", 10, "00000000000000aa", "\"n\""), true);
  }
  ASSERT_TRUE(db().commit().ok());
  auto d = doc::load(db());
  ASSERT_TRUE(d.ok());
  std::vector<std::int64_t> left;
  std::vector<bool> answers;
  // Three calls are enough; the fourth is allowed so that a wrong `true` from the third would show
  // up as an extra answer instead of being cut off.
  for (int call = 0; call < 4; ++call) {
    auto more = publish(*d, 5000);
    ASSERT_TRUE(more);
    answers.push_back(*more);
    left.push_back(count("SELECT count(*) FROM sync_reg WHERE out = 1"));
    if (!*more) break;
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
  // 12001 - 5000 = 7001, then 2001, and the last call takes the remaining 2001, below its limit.
  // Each call that moves registers adds one row to sync_doc, hence 3 rows.
  EXPECT_EQ(left, (std::vector<std::int64_t>{7001, 2001, 0}));
  EXPECT_EQ(count("SELECT count(*) FROM sync_doc"), 3);
  EXPECT_EQ(kv("unsent"), "1");
  EXPECT_EQ(stored_values("t u12000 note").size(), 1u);
  // Nothing left: no more and no change.
  auto none = publish(*d, 5000);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(count("SELECT count(*) FROM sync_doc"), 3);
}

TEST_F(Outgoing, OneChangeStaysWithinItsBytes) {
  // Each text is 1.5 MB: two fit in 4 MiB, a third does not; a single
  // register over the budget (yet within what the document takes) still
  // goes out alone. Settings are the texts that may grow this long.
  const std::string big(1'500'000, 'a');
  const std::string huge(4'194'280, 'b');
  ASSERT_TRUE(db().begin_immediate().ok());
  for (const char* key : {"checkins", "habits", "labels", "nudge", "nudge_at"})
    put(reg("s", key, "v", 10, "d", "\"" + big + "\""), true);
  put(reg("s", "weekly", "v", 10, "d", "\"" + huge + "\""), true);
  ASSERT_TRUE(db().commit().ok());
  auto d = doc::load(db());
  ASSERT_TRUE(d.ok());
  struct Step {
    bool more;
    std::int64_t left;
  };
  // The limit of 5000 plays no part with six registers; bytes decide. In key order, checkins and
  // habits go together (3.0 MB, while a third would make 4.5 MB against 4,194,304 bytes), leaving
  // 4. Then labels and nudge go, leaving 2. nudge_at goes alone because weekly does not fit beside
  // it, and weekly goes last.
  const Step steps[] = {{true, 4}, {true, 2}, {true, 1}, {false, 0}};
  for (const Step& s : steps) {
    auto more = publish(*d, 5000);
    ASSERT_TRUE(more);
    EXPECT_EQ(*more, s.more);
    EXPECT_EQ(count("SELECT count(*) FROM sync_reg WHERE out = 1"), s.left);
  }
  EXPECT_EQ(stored_values("s weekly v").size(), 1u);
}

TEST_F(Outgoing, UnacceptableRegistersAreLeftOutOnce) {
  put(reg("t", "good", "note", 10, "00000000000000aa", "\"n\""), true);
  // A note has to be a quoted text, so the bare number fails on its value. The next register has a
  // good value and fails on its empty uid instead.
  put(reg("t", "bad", "note", 10, "00000000000000aa", "42"), true);
  put(reg("t", "", "note", 10, "00000000000000aa", "\"n\""), true);
  auto d = doc::load(db());
  ASSERT_TRUE(d.ok());
  ::testing::internal::CaptureStderr();
  auto more = publish(*d, 5000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
  EXPECT_NE(err.find("sync: note of t bad was left out\n"), std::string::npos) << err;
  // The empty uid leaves two spaces in a row in the message.
  EXPECT_NE(err.find("sync: note of t  was left out\n"), std::string::npos) << err;
  // The flag is cleared for refused registers too. Otherwise they would be read again, and
  // reported again, on every later publish.
  EXPECT_EQ(count("SELECT count(*) FROM sync_reg WHERE out = 1"), 0);
  EXPECT_EQ(stored_values("t good note").size(), 1u);
  EXPECT_TRUE(stored_values("t bad note").empty());
}

TEST_F(Outgoing, ShownFollowsOnlyWhenItShowedEverything) {
  struct Case {
    const char* what;
    bool shown_before_is_heads;  // else a stale text
    // When true, nothing has been published and `shown` is not set, so shown_before_is_heads has
    // no effect.
    bool absent;
    bool follows;
  };
  const Case cases[] = {
      {"a missing shown on an empty document", false, true, true},
      {"shown equal to the heads", true, false, true},
      {"shown behind the heads", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one store, so the document, the registers and both marks are wiped; the
    // device id in sync_kv stays.
    ASSERT_TRUE(db().exec("DELETE FROM sync_doc; DELETE FROM sync_reg; DELETE FROM sync_kv WHERE key IN "
                          "('shown', 'unsent')")
                    .ok());
    auto d = doc::load(db());
    ASSERT_TRUE(d.ok());
    if (!c.absent) {
      // A first change, so that the heads are not empty.
      put(reg("t", "first", "note", 5, "00000000000000aa", "\"f\""), true);
      ASSERT_TRUE(publish(*d, 10));
      const std::string heads = doc::text_of_heads(doc::heads(*d));
      // Set after the first publish, because that publish moves `shown` itself: it starts from a
      // missing `shown` on an empty document, just as in the first case.
      ASSERT_TRUE(state::kv_set(db(), "shown", c.shown_before_is_heads ? heads : std::string("stale")).ok());
    }
    put(reg("t", "second", "note", 6, "00000000000000aa", "\"s\""), true);
    ASSERT_TRUE(publish(*d, 10));
    const std::string now_heads = doc::text_of_heads(doc::heads(*d));
    // A missing `shown` counts as having shown an empty document, so it follows. A stale one must
    // stay put, since moving it to the new heads would claim that changes not yet shown had been.
    // `unsent` is set either way.
    EXPECT_EQ(kv("shown") == now_heads, c.follows);
    EXPECT_EQ(kv("unsent"), "1");
  }
}

TEST_F(Outgoing, ValuesTheDocumentHoldsRecordNoChange) {
  auto d = doc::load(db());
  ASSERT_TRUE(d.ok());
  const Reg r = reg("t", "u1", "note", 5, "00000000000000aa", "\"n\"");
  put(r, true);
  ASSERT_TRUE(publish(*d, 10));
  // Both marks are put into a state that a recorded change would overwrite, so the checks below
  // can tell that the second publish left them alone.
  ASSERT_TRUE(state::kv_set(db(), "unsent", std::nullopt).ok());
  ASSERT_TRUE(state::kv_set(db(), "shown", "as it was").ok());
  // Storing the same register again raises its outgoing flag although the document already holds
  // the value. The flag must still be cleared, or the register would wait forever without
  // producing a change.
  put(r, true);
  auto more = publish(*d, 10);
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
  EXPECT_EQ(count("SELECT count(*) FROM sync_doc"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_reg WHERE out = 1"), 0);
  EXPECT_FALSE(kv("unsent"));
  EXPECT_EQ(kv("shown"), "as it was");
}

TEST_F(Outgoing, ClockCheckTable) {
  // The latest stamp still in range: `limit` itself is not too far ahead, `limit + 1` is.
  const std::int64_t limit = kNow + state::kAheadMs;
  struct Case {
    const char* what;
    std::optional<std::string> clock, ahead;
    std::vector<Reg> regs;  // stored from elsewhere unless dev is this device's (then out = 1)
    std::vector<std::string> listed;  // uids
    std::string clock_after;
    bool ahead_after;
  };
  const std::string me = "00000000000000aa";
  // Registers are looked at when `ahead` is set or when the stored clock is more than 60 days
  // later than now: 61 days back triggers a look, 59 does not. `clock` keeps the later of its old
  // value and now. A demoted stamp is judged with kDemotion added back, so `dem` lands on the
  // limit and is listed, while `still` lands 1 ms past it, stays demoted and keeps the mark. An
  // own unsent register keeps the mark without being listed.
  const Case cases[] = {
      {"nothing ahead and no mark: no look", std::nullopt, std::nullopt,
       {reg("t", "far", "note", limit + 1, "b", "\"x\"")}, {}, std::to_string(kNow), false},
      {"a mark finds a register too far ahead", std::to_string(kNow - 5), "1",
       {reg("t", "far", "note", limit + 1, "b", "\"x\""), reg("t", "near", "note", limit, "b", "\"x\"")},
       {"far"}, std::to_string(kNow), true},
      {"a demoted register back in range", std::nullopt, "1",
       {reg("t", "dem", "note", limit - state::kDemotion, "b", "\"x\""),
        reg("t", "still", "note", limit + 1 - state::kDemotion, "b", "\"x\"")},
       {"dem"}, std::to_string(kNow), true},
      {"the mark goes once nothing is ahead", std::nullopt, "1", {reg("t", "ok", "note", kNow, "b", "\"x\"")}, {},
       std::to_string(kNow), false},
      {"an unsent register ahead keeps the mark", std::nullopt, "1",
       {reg("t", "mine", "note", limit + 5, me, "\"x\"")}, {}, std::to_string(kNow), true},
      {"a clock set back keeps checking", std::to_string(kNow + 61 * kDay), std::nullopt,
       {reg("t", "far", "note", limit + 1, "b", "\"x\"")}, {"far"}, std::to_string(kNow + 61 * kDay), false},
      {"a clock set back within range does not", std::to_string(kNow + 59 * kDay), std::nullopt,
       {reg("t", "far", "note", limit + 1, "b", "\"x\"")}, {}, std::to_string(kNow + 59 * kDay), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg; DELETE FROM sync_kv WHERE key IN ('clock', 'ahead')").ok());
    ASSERT_TRUE(state::kv_set(db(), "clock", c.clock).ok());
    ASSERT_TRUE(state::kv_set(db(), "ahead", c.ahead).ok());
    for (const Reg& r : c.regs) put(r, r.dev == me);
    auto listed = state::check_clock(db());
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> uids;
    for (const auto& k : *listed) uids.push_back(k.uid);
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, c.listed);
    EXPECT_EQ(kv("clock"), c.clock_after);
    EXPECT_EQ(kv("ahead").has_value(), c.ahead_after);
  }
}

TEST_F(Outgoing, AnyRegisterAhead) {
  EXPECT_FALSE(*state::any_register_ahead(db(), 100));
  put(reg("t", "a", "note", 100, "b", "\"x\""), false);
  EXPECT_FALSE(*state::any_register_ahead(db(), 100));
  // The limit is exclusive: a stamp of 100 is not ahead of 100 but is ahead of 99. A negative
  // stamp, the form a demoted register takes, counts whatever the limit.
  EXPECT_TRUE(*state::any_register_ahead(db(), 99));
  ASSERT_TRUE(db().exec("DELETE FROM sync_reg").ok());
  put(reg("t", "a", "note", -5, "b", "\"x\""), false);
  EXPECT_TRUE(*state::any_register_ahead(db(), 100));
}

TEST_F(Outgoing, CountLaterCountsDays) {
  EXPECT_EQ(*state::count_later(db()), 0);
  ASSERT_TRUE(db().exec("INSERT INTO sync_dirty VALUES('later', '2024-01-01'), ('later', '2024-01-01'),"
                        "('later', '2024-01-02'), ('day', '2024-01-03')")
                  .ok());
  // Three `later` rows were inserted for two different dates, and a date counts once; the `day`
  // row is of another kind and is not counted.
  EXPECT_EQ(*state::count_later(db()), 2);
}

// Puts every register into a document as if each device had recorded its
// own and the changes had been merged: concurrent values side by side.
doc::Doc concurrent(const std::vector<Reg>& regs) {
  doc::Doc merged;
  for (const Reg& r : regs) {
    // A new document for each register gives the changes no common history, so merging keeps their
    // values side by side. Recording them one after another in a single document would let a later
    // value replace an earlier one, leaving nothing to pick from.
    doc::Doc own;
    auto change = doc::record(own, std::vector<Reg>{r});
    EXPECT_TRUE(change.ok() && change->has_value());
    EXPECT_TRUE(doc::merge(merged, **change).ok());
  }
  return merged;
}

// The two values differ in their third and last elements, which hold text in a drop and are empty
// in a purge.
const std::string kDrop = R"(["2024-01-01",100,"- [ ] a",null,null,0,"a"])";
const std::string kPurge = R"(["2024-01-01",100,"",null,null,0,""])";

TEST(PickWinners, Table) {
  ClockScope clock(kNow);
  const std::int64_t ahead = kNow + 61 * kDay;
  struct Case {
    const char* what;
    std::vector<Reg> held;
    std::string key;
    std::optional<std::string> winner_val;
    std::int64_t winner_ms = 0;
  };
  // Where a rule outranks the stamp, the value that should win carries the earlier stamp, 5
  // against 9, so comparing stamps alone would fail the case. The expected stamp also shows
  // demotion: a value 61 days ahead that wins for lack of a rival comes back with kDemotion
  // subtracted.
  const Case cases[] = {
      {"the later stamp", {reg("t", "u", "note", 5, "a", "\"old\""), reg("t", "u", "note", 6, "a", "\"new\"")},
       "t u note", "\"new\"", 6},
      {"equal stamps: the greater device", {reg("t", "u", "note", 5, "b", "\"b\""), reg("t", "u", "note", 5, "a", "\"a\"")},
       "t u note", "\"b\"", 5},
      {"61 days ahead loses and is demoted",
       {reg("t", "u", "note", ahead, "b", "\"future\""), reg("t", "u", "note", 5, "a", "\"now\"")}, "t u note",
       "\"now\"", 5},
      {"ahead alone still wins, demoted", {reg("t", "u", "note", ahead, "b", "\"future\"")}, "t u note", "\"future\"",
       ahead - state::kDemotion},
      {"a drop wins over a later null", {reg("t", "u", "drop", 9, "b", "null"), reg("t", "u", "drop", 5, "a", kDrop)},
       "t u drop", kDrop, 5},
      {"a purge wins over a later drop", {reg("t", "u", "drop", 9, "b", kDrop), reg("t", "u", "drop", 5, "a", kPurge)},
       "t u drop", kPurge, 5},
      {"null alone", {reg("t", "u", "drop", 9, "b", "null")}, "t u drop", "null", 9},
      {"a given-up session wins over one that ran out",
       {reg("f", "s1", "v", 9, "b", R"(["",100,200,null])"), reg("f", "s1", "v", 5, "a", R"(["",100,200,150])")},
       "f s1 v", R"(["",100,200,150])", 5},
      {"an unacceptable value never wins", {reg("t", "u", "note", 9, "b", "7"), reg("t", "u", "note", 5, "a", "\"ok\"")},
       "t u note", "\"ok\"", 5},
      {"only unacceptable values: no winner", {reg("t", "u", "note", 9, "b", "7")}, "t u note", std::nullopt},
      {"an absent key: no winner", {reg("t", "u", "note", 9, "b", "\"x\"")}, "t v note", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::Doc d = concurrent(c.held);
    const std::vector<std::string> keys{c.key};
    auto winners = state::pick_winners(d, keys);
    ASSERT_TRUE(winners.ok());
    // A key without an acceptable value gives no entry at all, rather than an entry with an empty
    // value.
    if (!c.winner_val) {
      EXPECT_TRUE(winners->empty());
      continue;
    }
    ASSERT_EQ(winners->size(), 1u);
    EXPECT_EQ((*winners)[0].val, *c.winner_val);
    EXPECT_EQ((*winners)[0].ms, c.winner_ms);
  }
}

TEST(PickWinners, AValueAheadWinsOnceTheClockCatchesUp) {
  ClockScope clock(kNow);
  doc::Doc d = concurrent({reg("t", "u", "note", kNow + 61 * kDay, "b", "\"future\""),
                           reg("t", "u", "note", kNow, "a", "\"now\"")});
  const std::vector<std::string> keys{"t u note"};
  EXPECT_EQ((*state::pick_winners(d, keys))[0].val, "\"now\"");
  // The stamp was 61 days ahead and is now 59, within the limit. The same document gives the other
  // winner with its full stamp, which shows that demotion is applied while picking and is not
  // written into the document.
  clock.set(kNow + 2 * kDay);
  auto later = state::pick_winners(d, keys);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ((*later)[0].val, "\"future\"");
  EXPECT_EQ((*later)[0].ms, kNow + 61 * kDay);
}

}  // namespace

// The mark that this device's clock is too far ahead of the others': set
// only by news from elsewhere stamped more than 60 days back, never by the
// first stamp seen, and gone once the latest news is within 60 days.
TEST(OwnClock, MarkedByNewsFarBehindOnly) {
  constexpr std::int64_t kDay = 86'400'000;
  struct Step {
    std::int64_t now;     // this device's clock
    std::int64_t latest;  // the latest stamp from elsewhere a round found (0: none)
    bool ahead;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The first step of each case sets the remembered stamp; later ones are judged against it. Clock
  // at day 70 with news from day 9 is 61 days apart, so the mark is set; exactly 60 is not enough.
  // With no news (0) the mark stays while the remembered stamp is too old, and goes once the clock
  // is back at day 1. A stamp no later than the remembered one cannot set the mark, however far
  // the clock has moved.
  const Case cases[] = {
      {"first stamp seen, however old", {{kNow, kNow - 90 * kDay, false}}},
      {"news 61 days back", {{kNow, kNow - 1, false}, {kNow + 70 * kDay, kNow + 9 * kDay, true}}},
      {"news exactly 60 days back", {{kNow, kNow - 1, false}, {kNow + 60 * kDay, kNow, false}}},
      {"no news keeps the mark",
       {{kNow, kNow - 1, false}, {kNow + 70 * kDay, kNow, true}, {kNow + 70 * kDay + 1, 0, true}}},
      {"the clock set right clears it without news",
       {{kNow, kNow - 1, false}, {kNow + 70 * kDay, kNow, true}, {kNow + kDay, 0, false}}},
      {"fresh news clears it",
       {{kNow, kNow - 1, false}, {kNow + 70 * kDay, kNow, true}, {kNow + 70 * kDay, kNow + 70 * kDay - 5, false}}},
      {"an older stamp than seen is no news",
       {{kNow, kNow, false}, {kNow + 61 * kDay, kNow - 1, false}}},
      {"a device away a long time says nothing until it writes",
       {{kNow, kNow, false}, {kNow + 90 * kDay, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case, because the remembered stamp and the mark live in it; the steps
    // within a case share it on purpose.
    TempStore s;
    ClockScope clock{kNow};
    for (const Step& step : c.steps) {
      clock.set(step.now);
      auto ahead = state::check_own_clock(s.db(), step.latest);
      ASSERT_TRUE(ahead.ok()) << ahead.error().text();
      EXPECT_EQ(*ahead, step.ahead);
      auto mark = state::kv_get(s.db(), "clock_ahead");
      ASSERT_TRUE(mark.ok());
      // The stored mark must agree with the answer after each step: present when ahead, absent
      // otherwise.
      EXPECT_EQ(mark->has_value(), step.ahead);
    }
  }
}
