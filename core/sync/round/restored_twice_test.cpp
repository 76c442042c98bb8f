// A computer restores the same backup twice and joins again each time,
// through a real folder: the other computer lists it once, under the id it
// syncs with now: no id it left behind is waited for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/store/tasks.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/round.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/status.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace sync = corvane::sync;
using testing_support::account_key;
using testing_support::EnvScope;
using testing_support::TempDir;
using testing_support::TempStore;

struct RestoredTwice : ::testing::Test {
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override { sync::set_pauses_for_testing(true); }

  void run(TempStore& s) {
    auto r = s->sync_run(place, account_key());
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  // b runs first in each pass, so a reads what b has just written. The last run is a's, so its
  // device list already reflects b's final round when the test looks at it.
  void rounds() {
    for (int i = 0; i < 3; ++i) {
      run(b);
      run(a);
    }
  }
  // The last argument is false here and true where a turns sync on: b joins a place that is
  // already set up.
  void join_b() {
    auto on = b->sync_on(place, "folder", dir.path().string(), "B", account_key(), false);
    ASSERT_TRUE(on.ok()) << on.error().text();
    rounds();
  }
  std::vector<std::string> others_a_lists() {
    auto status = a->sync_status();
    EXPECT_TRUE(status.ok());
    std::vector<std::string> ids;
    // EXPECT_TRUE does not end the function, so a failed status has to be kept from being
    // dereferenced here.
    if (status)
      for (const sync::Device& d : status->devices)
        if (!d.this_device) ids.push_back(d.id);
    return ids;
  }
  std::string device_of(TempStore& s) { return sync::state::kv_get(s.db(), "device")->value_or(""); }

  // Declared before place, which is built from its path: members are initialised in declaration
  // order.
  TempDir dir;
  sync::Folder place{dir.path()};
  TempStore a, b;
};

TEST_F(RestoredTwice, TheOtherComputerListsItOnceAndForgetsTheRest) {
  auto on = a->sync_on(place, "folder", dir.path().string(), "A", account_key(), true);
  ASSERT_TRUE(on.ok()) << on.error().text();
  run(a);
  ASSERT_TRUE(b->add_task("2025-06-10", "Before the backup", {}).ok());
  join_b();

  // Beside the synced folder, not in it, so the backup is not among the files the rounds see.
  const auto backup = dir.path().parent_path() / (dir.path().filename().string() + "-backup.sqlite");
  // Taken after b joined, so each restore brings back a database that already carries a device id.
  ASSERT_TRUE(b.db().run("VACUUM INTO ?1", backup.string()).ok());
  EnvScope live("CORVANE_DB", b.path().string());
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE("restore " + std::to_string(time + 1));
    ASSERT_TRUE(store::restore_backup(backup.string()));
    join_b();
    // Comparing the whole list catches both an id left behind and the same id listed twice.
    EXPECT_EQ(others_a_lists(), std::vector<std::string>{device_of(b)});
  }
}

}  // namespace
