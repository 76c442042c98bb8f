// Devices that die in the middle of a round: two and three devices share a
// real folder; each round runs in a child process that makes seeded edits,
// syncs and kills itself with SIGKILL at a random carrier call or commit.
// After clean rounds, every device holds the same registers and shows the
// same pages, task rows and settings, every task any device kept is known
// everywhere under one uid, nothing waits in a stash or an outbox, and no
// device had to move to a new id.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/state/kv.h"
#include "core/sync/round/round.h"
#include "core/testing/devices.h"
#include "core/testing/fuse.h"
#include "core/testing/outbox.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"

namespace {
namespace round_kill_test {

namespace sync = corvane::sync;

using AccountKey = std::array<std::uint8_t, 32>;

AccountKey account_key() {
  AccountKey k{};
  std::iota(k.begin(), k.end(), std::uint8_t{1});
  return k;
}

using testing_support::column;
using testing_support::Fuse;
using testing_support::Fused;

// A few seeded edits: new tasks on days of one week, a plain line typed
// into a page, the first task of a day ticked, a synced setting changed.
void edit(store::Store& store, unsigned seed, const std::string& who) {
  std::mt19937 random(seed);
  const int edits = std::uniform_int_distribution<int>(1, 3)(random);
  for (int i = 0; i < edits; ++i) {
    const std::string date = "2026-03-0" + std::to_string(std::uniform_int_distribution<int>(1, 7)(random));
    const std::string mark = who + " " + std::to_string(seed) + "." + std::to_string(i);
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
      case 0:
      case 1:
        (void)store.add_task(date, mark + " task", {});
        break;
      case 2:
        if (auto day = store.day(date); day.ok())
          (void)store.save(date, day->rev, day->body + (day->body.empty() ? "" : "\n") + mark + " note\n");
        break;
      case 3:
        if (auto day = store.day(date); day.ok() && !day->tasks.empty())
          (void)store.set_done(date, 0, day->tasks[0].text, true);
        break;
      default:
        (void)store.set_setting("habits", random() % 2 ? "on" : "off");
        break;
    }
  }
}

// The child's side: runs only when the parent below starts this program.
TEST(RoundKill, Child) {
  const char* db_path = std::getenv("CORVANE_KILL_DB");
  const char* folder = std::getenv("CORVANE_KILL_PLACE");
  const char* at = std::getenv("CORVANE_KILL_AT");
  const char* seed = std::getenv("CORVANE_KILL_SEED");
  if (!db_path || !folder || !at || !seed) GTEST_SKIP() << "started by the kill test only";
  sync::set_pauses_for_testing(false);
  auto store = testing_support::open_quiet(db_path);
  ASSERT_TRUE(store.ok());
  Fuse fuse{std::atol(at)};
  testing_support::fuse_commits(store->db(), fuse);
  edit(*store, static_cast<unsigned>(std::atol(seed)), std::filesystem::path(db_path).stem().string());
  sync::Folder place{std::filesystem::path(folder)};
  Fused fused(place, fuse);
  auto report = store->sync_run(fused, account_key());
  testing_support::unfuse_commits(store->db());
  ASSERT_TRUE(report.ok()) << report.error().text();
  std::printf("events %ld\n", fuse.seen);
}

void converge(int devices) {
  sync::set_pauses_for_testing(false);
  testing_support::TempDir place_dir;
  std::vector<std::unique_ptr<testing_support::TempDir>> dirs;
  std::vector<std::filesystem::path> paths;
  sync::Folder place(place_dir.path());
  for (int d = 0; d < devices; ++d) {
    dirs.push_back(std::make_unique<testing_support::TempDir>());
    paths.push_back(dirs.back()->path() / ("device" + std::to_string(d) + ".sqlite"));
    auto s = testing_support::open_quiet(paths.back());
    ASSERT_TRUE(s.ok());
    auto on = s->sync_on(place, "folder", place_dir.path().string(), "Device " + std::to_string(d), account_key(),
                         d == 0);
    ASSERT_TRUE(on.ok()) << on.error().text();
    auto first = s->sync_run(place, account_key());
    ASSERT_TRUE(first.ok()) << first.error().text();
  }

  const unsigned seed = std::getenv("CORVANE_SEED") ? static_cast<unsigned>(std::atol(std::getenv("CORVANE_SEED")))
                                                    : std::random_device()();
  SCOPED_TRACE("CORVANE_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  int killed = 0;
  long typical = 40;  // events of a whole child run, as the runs show it
  for (int step = 0; step < 5 * devices; ++step) {
    const int d = std::uniform_int_distribution<int>(0, devices - 1)(random);
    const long at = random() % 4 == 0 ? 0 : std::uniform_int_distribution<long>(1, typical)(random);
    auto child = testing_support::run_self("RoundKill.Child", {{"CORVANE_KILL_DB", paths[d].string()},
                                                               {"CORVANE_KILL_PLACE", place_dir.path().string()},
                                                               {"CORVANE_KILL_AT", std::to_string(at)},
                                                               {"CORVANE_KILL_SEED", std::to_string(random())}});
    if (child.signalled) {
      ++killed;
    } else {
      ASSERT_EQ(child.status, 0) << "step " << step << " device " << d << "\n" << child.out << child.err;
      if (const auto at_events = child.out.find("events "); at_events != std::string::npos)
        typical = std::max(typical, std::atol(child.out.c_str() + at_events + 7));
    }
  }
  EXPECT_GT(killed, 0);

  std::vector<store::Store> stores;
  for (const auto& p : paths) {
    auto s = testing_support::open_quiet(p);
    ASSERT_TRUE(s.ok());
    stores.push_back(std::move(*s));
  }
  // Clean rounds until a whole pass sends nothing. The first pass carries
  // every edit everywhere; the passes after it only pack heads a device
  // learnt of (acknowledgements), so from the second pass on no device
  // writes a register of its own: a take-in that rebuilds a day must not
  // capture lines of its own.
  const std::string own = "SELECT kind || ' ' || uid || ' ' || field || ' ' || ms || ' ' || val FROM sync_reg "
                          "WHERE dev = (SELECT value FROM sync_kv WHERE key = 'device')";
  int passes = 0;
  for (bool sent = true; sent && passes < 6; ++passes) {
    sent = false;
    for (int d = 0; d < devices; ++d) {
      const auto before = column(stores[d].db(), own);
      auto r = stores[d].sync_run(place, account_key());
      ASSERT_TRUE(r.ok()) << "device " << d << ": " << r.error().text();
      sent = sent || r->written > 0;
      if (passes > 0) {
        // An own register may still give way to another device's later
        // one (it learnt of it only in this pass); none may be added.
        for (const auto& row : column(stores[d].db(), own))
          EXPECT_NE(std::find(before.begin(), before.end(), row), before.end())
              << "pass " << passes << " device " << d << " wrote " << row;
      }
    }
  }
  EXPECT_LT(passes, 6) << "the devices never settled";

  const std::string regs = "SELECT kind || ' ' || uid || ' ' || field || ' ' || ms || ' ' || dev || ' ' || val"
                           " FROM sync_reg ORDER BY kind, uid, field";
  const auto first = column(stores[0].db(), regs);
  std::set<std::string> uids;
  for (int d = 0; d < devices; ++d) {
    SCOPED_TRACE("device " + std::to_string(d));
    store::Connection& db = stores[d].db();
    EXPECT_EQ(column(db, regs), first);
    EXPECT_EQ(db.query_int("SELECT count(*) FROM sync_stash")->value_or(-1), 0);
    EXPECT_EQ(db.query_int("SELECT count(*) FROM sync_out")->value_or(-1), 0);
    EXPECT_EQ(db.query_int("SELECT count(*) FROM sync_reg WHERE kind = 'x' AND field = 'fork'")->value_or(-1), 0);
    EXPECT_EQ(testing_support::kv(db, "error"), "");
    for (const auto& uid : column(db, "SELECT uid FROM task WHERE removed_at IS NULL")) uids.insert(uid);
  }
  // Every device shows the same pages, task rows and settings, and no
  // task text stands twice on one day: every edit wrote texts of its own.
  const std::string shown = testing_support::visible(stores[0].db());
  for (int d = 0; d < devices; ++d) {
    SCOPED_TRACE("device " + std::to_string(d));
    EXPECT_EQ(testing_support::visible(stores[d].db()), shown);
    EXPECT_EQ(column(stores[d].db(), "SELECT date || ' ' || text FROM task WHERE removed_at IS NULL AND date <> '' "
                                   "GROUP BY date, text HAVING count(*) > 1"),
              std::vector<std::string>{});
  }
  // Every task a device kept is known to all under its uid.
  for (const auto& uid : uids) {
    auto q = stores[0].db().prepare("SELECT count(*) FROM sync_reg WHERE kind = 't' AND uid = ?1 AND field = 's'");
    ASSERT_TRUE(q.ok());
    q->bind(1, uid);
    auto row = q->step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ(q->int64(0), 1) << "task " << uid << " is not known everywhere";
  }
}

TEST(RoundKill, TwoDevicesConvergeAfterKills) { converge(2); }
TEST(RoundKill, ThreeDevicesConvergeAfterKills) { converge(3); }

}  // namespace round_kill_test
}  // namespace
