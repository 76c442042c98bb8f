// Joining: a device with data of its own turns sync on, receives what the
// account already holds, and the same routine, task or plain line held on
// both sides ends as one under the account's uid.
#include "core/sync/join/join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/devices.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace join_test {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::Device;

// The tests set the clock themselves, starting here and moving forward before each write, so their
// order in time does not depend on how fast they run.
constexpr std::int64_t kNow = 1'750'000'000'000;  // 2025-06-15
constexpr const char* kDay = "2025-06-10";
// The rule starts after both `kDay` and the day of `kNow`, so no day used here is one the routine
// falls on.
const std::string kRule = R"({"unit":"day","every":1,"start":"2025-06-20"})";

// Device `a` plays the account. Device `b` is built with sync off, gathers data of its own and
// turns sync on only inside `join`.
class Join : public ::testing::Test {
 protected:
  void save(Device& d, const std::string& body, const std::string& date = kDay) {
    clock_.set(now_ += 1000);
    // Saving needs the revision of the day as it stands, so the day is read first, even when
    // nothing has been written to it.
    auto day = d.store().day(date);
    ASSERT_TRUE(day.ok());
    auto saved = d.store().save(date, day->rev, body);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }
  // Returns the row id, or 0 when saving failed. It checks with `EXPECT` because the `ASSERT`
  // macros can only be used in functions that return nothing.
  std::int64_t routine(Device& d, const std::string& text, const std::string& rule) {
    clock_.set(now_ += 1000);
    auto r = ::routine::Rule::read(rule);
    if (!r) {
      // An unreadable rule can only come from elsewhere: stored directly.
      EXPECT_TRUE(d.db().run("INSERT INTO routine(text, rule, uid) VALUES(?1, ?2, lower(hex(randomblob(12))))", text,
                             rule)
                      .ok());
      return d.db().last_insert_rowid();
    }
    auto id = d.store().save_routine(std::nullopt, text, *r, std::nullopt, 30);
    EXPECT_TRUE(id.ok()) << id.error().text();
    return id.ok() ? *id : 0;
  }
  // Uids come in page order and removed tasks are left out, so `at(0)` is the topmost task with
  // that text.
  std::vector<std::string> uids(Device& d, const std::string& text, const std::string& date = kDay) {
    auto q = d.db().prepare("SELECT uid FROM task WHERE date = ?1 AND text = ?2 AND removed_at IS NULL ORDER BY pos");
    q->bind_all(date, text);
    std::vector<std::string> out;
    while (*q->step()) out.push_back(q->text(0));
    q->reset();
    return out;
  }
  // Looks the routine up by row id, which stays the same when joining changes its uid. The answer
  // is empty when there is no such row.
  std::string routine_uid(Device& d, std::int64_t id) {
    auto q = d.db().prepare("SELECT uid FROM routine WHERE id = ?1");
    q->bind(1, id);
    std::string uid = *q->step() ? q->text(0) : "";
    q->reset();
    return uid;
  }
  // b, holding data of its own, joins the account that a has published.
  void join() {
    clock_.set(now_ += 1000);
    // The order matters: `a` must have published before `b` can receive, and `b` must already hold
    // its own data when it turns sync on. The pairing is done by the time `take_in` returns.
    a.publish();
    b.turn_on();
    b.publish();
    b.receive(a);
    b.take_in();
  }
  // The key is present while a join is still pending and is gone once it has run.
  bool joining(Device& d) { return state::kv_get(d.db(), "joining")->has_value(); }

  std::int64_t now_ = kNow;
  ClockScope clock_{kNow};
  Device a{"00000000000000aa"};
  Device b{"00000000000000bb", false};
};

TEST_F(Join, TheSameTaskBecomesOne) {
  save(a, "- [ ] buy milk\n");
  save(b, "- [ ] buy milk\n- [ ] call mum\n");
  // The uids are read before joining, because afterwards no row carries `mine` and only its
  // registers can still be looked up.
  const std::string theirs = uids(a, "buy milk").at(0), mine = uids(b, "buy milk").at(0);
  const std::string other = uids(b, "call mum").at(0);
  join();
  EXPECT_FALSE(joining(b));
  EXPECT_EQ(uids(b, "buy milk"), std::vector<std::string>{theirs});
  EXPECT_EQ(uids(b, "call mum"), std::vector<std::string>{other});
  EXPECT_EQ(testing_support::value_of(b.db(), "t", mine, "gone"), "true");
}

// The first pair shares day and text but not the checkbox, so it is turned down when the fields
// are compared. The second never meets, since candidates are looked up by text.
TEST_F(Join, TasksThatDoNotFitStayTwo) {
  struct Case {
    const char* what;
    std::string theirs, mine;
  };
  const Case cases[] = {
      {"a field disagrees", "- [ ] buy milk\n", "- [x] buy milk\n"},
      {"another text", "- [ ] buy milk\n", "- [ ] buy bread\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own two devices, so nothing joined in one can affect the next.
    Device account{"00000000000000cc"}, joiner{"00000000000000dd", false};
    save(account, c.theirs);
    save(joiner, c.mine);
    account.publish();
    joiner.turn_on();
    joiner.publish();
    joiner.receive(account);
    joiner.take_in();
    EXPECT_FALSE(joining(joiner));
    // A join would have marked the local uid gone in the joiner's name, so a count of zero shows
    // that none took place. The fallback of -1 keeps a query without a value from passing as zero.
    auto gone = joiner.db().query_int(
        "SELECT count(*) FROM sync_reg WHERE kind = 't' AND field = 'gone' AND val = 'true' AND dev = ?1", joiner.id());
    EXPECT_EQ(gone->value_or(-1), 0);
  }
}

// The account's single task is used up by the first local twin in page order, which leaves no
// candidate for the second.
TEST_F(Join, OfTwoLocalTwinsOnlyTheFirstJoins) {
  save(a, "- [ ] same\n");
  save(b, "- [ ] same\n- [ ] same\n");
  const std::string theirs = uids(a, "same").at(0);
  const std::string first = uids(b, "same").at(0), second = uids(b, "same").at(1);
  join();
  // The joined twin stands where the account placed it; the two order keys
  // come from two devices, so either may end first on the page.
  std::vector<std::string> now = uids(b, "same");
  std::sort(now.begin(), now.end());
  std::vector<std::string> want{theirs, second};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(now, want);
  EXPECT_EQ(testing_support::value_of(b.db(), "t", first, "gone"), "true");
  EXPECT_NE(testing_support::value_of(b.db(), "t", second, "gone"), "true");
}

// Two account lines retire two of the three local ones. The third finds no partner left, so the
// count is 2 and not 3.
TEST_F(Join, EqualPlainLinesPairOffByCount) {
  save(a, "note\nnote\n");
  save(b, "note\nnote\nnote\n");
  join();
  auto gone = b.db().query_int(
      "SELECT count(*) FROM sync_reg WHERE kind = 'l' AND field = 'gone' AND val = 'true' AND dev = ?1", b.id());
  EXPECT_EQ(gone->value_or(-1), 2);
}

TEST_F(Join, TheSameRoutineTakesTheAccountsUid) {
  const std::int64_t theirs_id = routine(a, "Walk", kRule);
  const std::int64_t mine_id = routine(b, "Walk", kRule);
  const std::int64_t odd_id = routine(b, "Odd", "not a rule");
  // Both sides hold the same text and the same unreadable rule, so only the refusal to compare
  // such rules keeps them apart.
  routine(a, "Odd", "not a rule");
  const std::string theirs = routine_uid(a, theirs_id), mine = routine_uid(b, mine_id);
  const std::string odd = routine_uid(b, odd_id);
  join();
  EXPECT_EQ(routine_uid(b, mine_id), theirs);
  // The expected value is the account's uid as a JSON string, hence the added quotes. Tasks and
  // lines hold true in this place.
  EXPECT_EQ(testing_support::value_of(b.db(), "r", mine, "gone"), "\"" + theirs + "\"");
  // A routine with an unreadable rule is never joined.
  EXPECT_EQ(routine_uid(b, odd_id), odd);
}

TEST_F(Join, ANewerLocalRoutineFieldSurvives) {
  const std::int64_t theirs_id = routine(a, "Walk", kRule);
  const std::int64_t mine_id = routine(b, "Walk", kRule);
  const std::string theirs = routine_uid(a, theirs_id);
  // Changed here after the account wrote it.
  clock_.set(now_ += 5000);
  // Only `b` ever sets a reminder. It has to turn up under the account's uid, which shows that the
  // local register was carried over and not dropped with the old uid.
  ASSERT_TRUE(b.store().save_routine(mine_id, "Walk", *::routine::Rule::read(kRule), "07:30", 30).ok());
  join();
  EXPECT_EQ(routine_uid(b, mine_id), theirs);
  EXPECT_EQ(testing_support::value_of(b.db(), "r", theirs, "rem"), "\"07:30\"");
}

// A missing count and a stored zero both let the join run. With a count above zero the device
// stays in the joining state after `take_in`, so the pairing is still to come.
TEST_F(Join, OnlyACountOfWaitingFilesAboveZeroHoldsTheJoinBack) {
  struct Case {
    const char* waiting;  // nullptr: never stored
    bool joins;
  };
  const Case cases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting ? c.waiting : "absent");
    Device account{"00000000000000cc"}, joiner{"00000000000000dd", false};
    save(account, "- [ ] buy milk\n");
    save(joiner, "- [ ] buy milk\n");
    const std::string theirs = uids(account, "buy milk").at(0), mine = uids(joiner, "buy milk").at(0);
    account.publish();
    joiner.turn_on();
    joiner.publish();
    if (c.waiting) {
      // The count is stored before `take_in`, which is the step it has to hold back.
      ASSERT_TRUE(state::kv_set(joiner.db(), "waiting_in", c.waiting).ok());
    }
    joiner.receive(account);
    joiner.take_in();
    EXPECT_EQ(joining(joiner), !c.joins);
    if (c.joins) {
      EXPECT_EQ(uids(joiner, "buy milk"), std::vector<std::string>{theirs});
      EXPECT_EQ(testing_support::value_of(joiner.db(), "t", mine, "gone"), "true");
    }
  }
}

TEST(JoinedUids, OnlyHeardAndNotMine) {
  testing_support::TempStore s;
  // The numbers after each uid are `mine` and `heard`. Only `heard` and `noreg` have 0 and 1;
  // `noreg` has no register of kind 't' but one of kind 'r', so it must appear for routines and
  // not for tasks.
  ASSERT_TRUE(s.db().exec("INSERT INTO sync_join VALUES('mine', 1, 1), ('heard', 0, 1), ('quiet', 0, 0), "
                          "('noreg', 0, 1);"
                          "INSERT INTO sync_reg(kind, uid, field, ms, dev, val, out) VALUES"
                          "('t', 'mine', 's', 1, 'd', '\"\"', 0), ('t', 'heard', 's', 1, 'd', '\"\"', 0),"
                          "('t', 'quiet', 's', 1, 'd', '\"\"', 0), ('r', 'noreg', 'text', 1, 'd', '\"\"', 0)")
                  .ok());
  EXPECT_EQ(*state::joined_uids(s.db(), "t"), std::vector<std::string>{"heard"});
  EXPECT_EQ(*state::joined_uids(s.db(), "r"), std::vector<std::string>{"noreg"});
  EXPECT_TRUE(state::joined_uids(s.db(), "l")->empty());
}

}  // namespace join_test
}  // namespace
