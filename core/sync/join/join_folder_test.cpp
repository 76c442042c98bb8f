// Two computers that both hold data meet through a real folder: the first
// creates the sync, the second joins it, and they sync until they agree.
// Whatever both held once is held once; what one held more often is held
// as often as that one held it; a setting changed later on either side is
// the one both keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/round.h"
#include "core/sync/state/state.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace join_folder_test {

namespace sync = corvane::sync;
using testing_support::account_key;
using testing_support::ClockScope;
using testing_support::TempDir;
using testing_support::TempStore;

constexpr const char* kDay = "2025-06-10";
const std::string kRule = R"({"unit":"day","every":1,"start":"2025-06-20"})";

struct JoinFolder : ::testing::Test {
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override { sync::set_pauses_for_testing(true); }

  // Moves the store's clock on when a test set one; otherwise the store
  // runs on the system's clock, as the database's own stamps do.
  void tick(std::int64_t ms = 1000) {
    if (clock) clock->set(now += ms);
  }

  std::int64_t now = 1'750'000'000'000;  // 2025-06-15
  std::optional<ClockScope> clock;
};

// A folder and the two computers that meet there.
struct Meeting {
  JoinFolder& t;
  TempDir dir;
  sync::Folder place{dir.path()};
  TempStore creator, joiner;

  explicit Meeting(JoinFolder& test) : t(test) {}
  void run(TempStore& s) {
    t.tick();
    auto r = s->sync_run(place, account_key());
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  void save(TempStore& s, const std::string& body) {
    t.tick();
    auto day = s->day(kDay);
    ASSERT_TRUE(day.ok());
    ASSERT_TRUE(s->save(kDay, day->rev, body).ok());
  }
  // The creator turns sync on at the empty folder, the joiner joins, and
  // both sync in turns.
  void meet() {
    t.tick();
    auto on = creator->sync_on(place, "folder", dir.path().string(), "Creator", account_key(), true);
    ASSERT_TRUE(on.ok()) << on.error().text();
    run(creator);
    t.tick();
    on = joiner->sync_on(place, "folder", dir.path().string(), "Joiner", account_key(), false);
    ASSERT_TRUE(on.ok()) << on.error().text();
    for (int i = 0; i < 4; ++i) {
      run(joiner);
      run(creator);
    }
  }
};

std::vector<std::string> lines(TempStore& s) {
  auto day = s->day(kDay);
  EXPECT_TRUE(day.ok());
  std::vector<std::string> out;
  std::string line;
  for (char c : day->body + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty()) out.push_back(line);
    line.clear();
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Repeat {
  const char* creator;
  const char* joiner;
  std::vector<std::string> both;
};

TEST_F(JoinFolder, RepeatedPlainLinesAreKeptAsOftenAsEitherSideHeldThem) {
  const Repeat cases[] = {
      {"alpha", "alpha\nalpha", {"alpha", "alpha"}},
      {"alpha\nalpha", "alpha\nalpha\nalpha", {"alpha", "alpha", "alpha"}},
      {"alpha\nalpha", "alpha", {"alpha", "alpha"}},
      {"alpha\nbeta", "beta\nalpha\nalpha", {"alpha", "alpha", "beta"}},
  };
  for (const Repeat& c : cases)
    for (const bool joiner_first : {false, true}) {
      SCOPED_TRACE(std::string(c.creator) + " | " + c.joiner + (joiner_first ? " | joiner wrote first" : ""));
      Meeting m(*this);
      if (joiner_first) m.save(m.joiner, c.joiner);
      m.save(m.creator, c.creator);
      if (!joiner_first) m.save(m.joiner, c.joiner);
      m.meet();
      EXPECT_EQ(lines(m.creator), c.both);
      EXPECT_EQ(lines(m.joiner), c.both);
    }
}

std::string reminder_of(TempStore& s) {
  auto all = s->routines();
  EXPECT_TRUE(all.ok());
  if (!all || all->size() != 1) return "routines: " + std::to_string(all ? all->size() : 0);
  return all->front().remind.value_or("none");
}

TEST_F(JoinFolder, TheSameRoutineKeepsTheReminderSetLast) {
  clock.emplace(now);
  const auto rule = ::routine::Rule::read(kRule);
  ASSERT_TRUE(rule);
  Meeting m(*this);
  tick();
  ASSERT_TRUE(m.creator->save_routine(std::nullopt, "Walk", *rule, "08:00", 30).ok());
  // The joiner's copy is made once the database's own clock, which stamps
  // what changes before sync is on, has passed the creator's.
  const std::string made = testing_support::column(m.creator.db(), "SELECT coalesce(max(ms), 0) FROM sync_early").front();
  while (testing_support::column(m.joiner.db(), "SELECT " + std::string(corvane::sync::state::kNowMs) + " > " + made)
             .front() != "1")
    std::this_thread::yield();
  tick(1500);
  ASSERT_TRUE(m.joiner->save_routine(std::nullopt, "Walk", *rule, "09:00", 30).ok());
  m.meet();
  EXPECT_EQ(reminder_of(m.creator), "09:00");
  EXPECT_EQ(reminder_of(m.joiner), "09:00");
}

}  // namespace join_folder_test
}  // namespace
