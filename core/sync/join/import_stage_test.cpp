// The first import's staging: however the slices are cut, restarted or
// killed, and whatever was written on the connection between them, the
// import ends with the registers and task rows of one uninterrupted call.
#include "core/sync/join/import_stage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/sync/state/day_regs.h"
#include "core/sync/join/import.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/fuse.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace import_stage_test {

namespace state = corvane::sync::state;
using testing_support::column;
using testing_support::ClockScope;
using testing_support::TempDir;

constexpr std::int64_t kNow = 1'750'000'000'000;
const std::string kMe = "00000000000000aa";

// Everything the import decides: every register with its lookup columns
// (a place's order key aside: new keys are drawn at random, so only their
// order counts, and the pages rebuilt from the registers show it), the
// pages and the task rows' uids.
std::vector<std::string> outcome(store::Connection& db) {
  auto regs = column(db,
                    "SELECT kind || ' ' || uid || ' ' || field || ' ' || ms || ' ' || dev || ' ' || "
                    "CASE WHEN field = 'at' AND json_valid(val) THEN json_set(val, '$[2]', '') ELSE val END || ' ' || "
                    "out || ' ' || coalesce(home, '-') || ' ' || coalesce(under, '-') FROM main.sync_reg "
                    "ORDER BY uid, kind, field");
  for (const std::string& date : column(db, "SELECT date FROM day ORDER BY date"))
    regs.push_back(date + "\n" + testing_support::rebuilt_day(db, date));
  for (const std::string& row : column(db, "SELECT id || ' ' || uid FROM task ORDER BY id")) regs.push_back(row);
  return regs;
}

void ok(const store::Status& s) { ASSERT_TRUE(s.ok()) << s.error().text(); }

// The closing step, in one transaction as the engine runs it.
void finish(store::Connection& db) {
  ok(db.begin_immediate());
  ok(state::finish_import(db, false));
  ok(db.commit());
}

// Forty days with task and plain lines, kept versions, removed and done
// tasks, tasks without a page, and a few registers another device sent
// before the import began.
void fill(store::Connection& db) {
  ok(state::kv_set(db, "device", kMe));
  for (int d = 0; d < 40; ++d) {
    char date[11];
    std::snprintf(date, sizeof date, "2025-%02d-%02d", 1 + d / 28, 1 + d % 28);
    std::string body = "# Day " + std::to_string(d) + "\n";
    for (int t = 0; t < 3; ++t) {
      const std::string uid = "u" + std::to_string(d) + "x" + std::to_string(t);
      const std::string text = "task " + std::to_string(d) + "." + std::to_string(t);
      body += std::string(t == 1 && d % 3 == 0 ? "- [x] " : "- [ ] ") + text + "\n";
      ok(db.run("INSERT INTO task(date, pos, text, added_at, done_at, uid) VALUES(?1, ?2, ?3, ?4, ?5, ?6)", date, t,
                text, 1'700'000'000 + d * 86'400, t == 1 && d % 3 == 0 ? std::optional<std::int64_t>(1'700'000'100 + d * 86'400) : std::nullopt, uid));
    }
    if (d % 4 == 0)
      ok(db.run("INSERT INTO task(date, pos, text, added_at, removed_at, uid) VALUES(?1, 9, 'gone', 1700000000, "
                "1700000500, ?2)",
                date, "r" + std::to_string(d)));
    body += "notes of " + std::to_string(d) + "\n";
    ok(db.run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, 2, 0, 0)", date, body));
    ok(db.run("INSERT INTO revision(date, rev, body, at) VALUES(?1, 1, ?2, ?1 || ' 07:00:00')", date,
              "- [ ] early " + std::to_string(d) + "\n" + body));
  }
  for (int t = 0; t < 70; ++t)
    ok(db.run("INSERT INTO task(date, pos, text, added_at, uid) VALUES('2026-01-01', ?1, 'later', 1700000000, ?2)", t,
              "p" + std::to_string(t)));
  for (const char* uid : {"u3x1", "p5", "zz-elsewhere"}) {
    state::Reg r;
    r.kind = "t";
    r.uid = uid;
    r.field = "note";
    r.ms = 5;
    r.dev = "00000000000000bb";
    r.val = "\"theirs\"";
    ok(state::put_reg(db, r, false));
  }
}

class ImportStage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing_support::open_quiet(dir_.path() / "base.sqlite");
    ASSERT_TRUE(s.ok());
    fill(s->db());
    ASSERT_TRUE(s->db().exec("VACUUM INTO '" + (dir_.path() / "copy.sqlite").string() + "'").ok());
  }
  // A fresh copy of the filled database.
  std::filesystem::path copy(const std::string& name) {
    const auto path = dir_.path() / name;
    std::filesystem::copy_file(dir_.path() / "copy.sqlite", path);
    return path;
  }
  std::vector<std::string> whole() {
    auto s = testing_support::open_quiet(copy("whole.sqlite"));
    EXPECT_TRUE(s.ok());
    finish(s->db());
    return outcome(s->db());
  }

  ClockScope clock_{kNow};
  TempDir dir_;
};

// Slices of one unit each, with in between: nothing, the connection closed
// and opened again, the staging given up, or another write on the
// connection. Each order of them ends as one call does.
TEST_F(ImportStage, AnyCutOfTheSlicesEndsAsOneCall) {
  const auto expected = whole();
  ASSERT_GT(expected.size(), 400u);
  std::mt19937 random(std::random_device{}());
  const unsigned seed = random();
  SCOPED_TRACE("seed " + std::to_string(seed));
  random.seed(seed);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Each break begins the days again, so a trial has a few of them.
    int breaks = 0;
    const auto path = copy("trial" + std::to_string(trial) + ".sqlite");
    auto s = testing_support::open_quiet(path);
    ASSERT_TRUE(s.ok());
    int slices = 0;
    for (bool done = false; !done; ++slices) {
      ASSERT_LT(slices, 2000);
      auto r = state::import_slice(s->db(), false, std::chrono::milliseconds(0));
      ASSERT_TRUE(r.ok()) << r.error().text();
      done = *r;
      const unsigned what = trial == 0 || breaks == 3 ? 0 : random() % 12;
      if (what >= 1 && what <= 3) ++breaks;
      switch (what) {
        case 1: {  // a restart
          s = testing_support::open_quiet(path);
          ASSERT_TRUE(s.ok());
          break;
        }
        case 2:  // the staging lost with the connection's TEMP tables
          ASSERT_TRUE(state::staging_store(s->db(), false).ok());
          break;
        case 3:  // any write of the connection between two slices
          ASSERT_TRUE(s->db().exec("INSERT INTO setting(key, value) VALUES('x', '1'); DELETE FROM setting").ok());
          break;
        default:
          break;
      }
    }
    EXPECT_GT(slices, 40);
    finish(s->db());
    EXPECT_EQ(outcome(s->db()), expected);
    // Nothing of the staging is left behind.
    EXPECT_EQ(s->db().query_int("SELECT count(*) FROM temp.sqlite_master")->value_or(-1), 0);
  }
}

// Counts the commits on a connection and refuses one of them, as a failing
// commit would: its transaction is rolled back.
struct RefuseCommit {
  long at = 0;  // 0: none
  long seen = 0;
  static int hook(void* self) {
    auto* r = static_cast<RefuseCommit*>(self);
    return ++r->seen == r->at ? 1 : 0;
  }
};

// A slice that fails leaves nothing in the staging that a later slice would
// take for its own, wherever it fails: in the days, the tasks or the move.
TEST_F(ImportStage, AFailedSliceEndsAsOneCall) {
  const auto expected = whole();
  long commits = 0;
  {
    auto s = testing_support::open_quiet(copy("counted.sqlite"));
    ASSERT_TRUE(s.ok());
    RefuseCommit count;
    sqlite3_commit_hook(s->db().raw(), RefuseCommit::hook, &count);
    for (bool done = false; !done;) {
      auto r = state::import_slice(s->db(), false, std::chrono::milliseconds(0));
      ASSERT_TRUE(r.ok()) << r.error().text();
      done = *r;
    }
    sqlite3_commit_hook(s->db().raw(), nullptr, nullptr);
    commits = count.seen;
  }
  ASSERT_GT(commits, 40);
  for (const long at : {2L, commits / 2, commits - 3, commits - 1, commits}) {
    SCOPED_TRACE("commit " + std::to_string(at) + " of " + std::to_string(commits) + " refused");
    auto s = testing_support::open_quiet(copy("refused" + std::to_string(at) + ".sqlite"));
    ASSERT_TRUE(s.ok());
    RefuseCommit refuse{at};
    sqlite3_commit_hook(s->db().raw(), RefuseCommit::hook, &refuse);
    int failed = 0;
    for (bool done = false; !done;) {
      ASSERT_LT(refuse.seen, 4 * commits);
      auto r = state::import_slice(s->db(), false, std::chrono::milliseconds(0));
      if (!r.ok()) {
        ++failed;
        continue;
      }
      done = *r;
    }
    sqlite3_commit_hook(s->db().raw(), nullptr, nullptr);
    EXPECT_EQ(failed, 1);
    finish(s->db());
    EXPECT_EQ(outcome(s->db()), expected);
  }
}

// A connection that remembers days' line registers watches sync_reg with
// TEMP triggers; its import still runs, and the memory still answers what
// a fresh read does afterwards, watching again.
TEST_F(ImportStage, RunsOnAConnectionThatRemembersDays) {
  const auto expected = whole();
  auto s = testing_support::open_quiet(copy("remembers.sqlite"));
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(state::remembered_day_regs(s->db(), "2025-01-03").ok());
  for (bool done = false; !done;) {
    auto r = state::import_slice(s->db(), false, std::chrono::milliseconds(0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    done = *r;
  }
  finish(s->db());
  EXPECT_EQ(outcome(s->db()), expected);
  auto kept = state::remembered_day_regs(s->db(), "2025-01-03");
  auto fresh = state::read_day_regs(s->db(), "2025-01-03");
  ASSERT_TRUE(kept.ok() && fresh.ok());
  EXPECT_TRUE(state::same_day_regs(**kept, *fresh));
  // Watching again.
  EXPECT_EQ(s->db().query_int("SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger'")->value_or(-1), 3);
}

// While the import runs, another connection sees sync_reg as it was before
// it: the import's registers arrive together with the move.
TEST_F(ImportStage, RegistersArriveOnlyWithTheMove) {
  const auto path = copy("watch.sqlite");
  auto s = testing_support::open_quiet(path);
  ASSERT_TRUE(s.ok());
  auto other = testing_support::open_quiet(path);
  ASSERT_TRUE(other.ok());
  const std::string own = "SELECT count(*) FROM sync_reg WHERE dev = '" + kMe + "'";
  std::vector<std::int64_t> seen;
  for (bool done = false; !done;) {
    auto r = state::import_slice(s->db(), false, std::chrono::milliseconds(0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    done = *r;
    seen.push_back(other->db().query_int(own)->value_or(-1));
  }
  ASSERT_GT(seen.size(), 40u);
  EXPECT_GT(seen.back(), 400);
  // Nothing until the move, then a chunk of them in each slice.
  const auto moving = std::find_if(seen.begin(), seen.end(), [](std::int64_t n) { return n > 0; });
  EXPECT_LE(seen.end() - moving, seen.back() / 1000 + 1);
  EXPECT_TRUE(std::is_sorted(moving, seen.end()));
  EXPECT_GT(moving - seen.begin(), 40);
}

// ---- Killed at a commit ----

TEST(ImportStageKill, Child) {
  const char* path = std::getenv("CORVANE_KILL_DB");
  const char* at = std::getenv("CORVANE_KILL_AT");
  if (!path || !at) GTEST_SKIP() << "started by the kill test only";
  ClockScope clock{kNow};
  auto s = testing_support::open_quiet(path);
  ASSERT_TRUE(s.ok());
  testing_support::Fuse fuse{std::atol(at)};
  testing_support::fuse_commits(s->db(), fuse);
  for (bool done = false; !done;) {
    auto r = state::import_slice(s->db(), false, std::chrono::milliseconds(0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    done = *r;
  }
  finish(s->db());
}

TEST_F(ImportStage, KilledAtAnyCommitAndRestartedEndsAsOneCall) {
  const auto expected = whole();
  std::mt19937 random(std::random_device{}());
  const unsigned seed = random();
  SCOPED_TRACE("seed " + std::to_string(seed));
  random.seed(seed);
  for (int trial = 0; trial < 6; ++trial) {
    const auto path = copy("kill" + std::to_string(trial) + ".sqlite");
    // Killed once or twice, then run to the end.
    for (int kill = 0; kill < 2; ++kill) {
      const long at = std::uniform_int_distribution<long>(1, 60)(random);
      SCOPED_TRACE("trial " + std::to_string(trial) + " killed at commit " + std::to_string(at));
      auto child = testing_support::run_self(
          "ImportStageKill.Child", {{"CORVANE_KILL_DB", path.string()}, {"CORVANE_KILL_AT", std::to_string(at)}});
      if (!child.signalled) {
        ASSERT_EQ(child.status, 0) << child.out << child.err;
      }
    }
    auto child = testing_support::run_self("ImportStageKill.Child",
                                           {{"CORVANE_KILL_DB", path.string()}, {"CORVANE_KILL_AT", "0"}});
    ASSERT_FALSE(child.signalled);
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    auto s = testing_support::open_quiet(path);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(outcome(s->db()), expected) << "trial " << trial;
  }
}

}  // namespace import_stage_test
}  // namespace
