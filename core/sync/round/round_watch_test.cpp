// A watch on the place of a device that syncs: the device's own rounds
// wake no watch; another device's write wakes it once, also when it lands
// the moment this device's round ends.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/carrier/folder_watch.h"
#include "core/sync/round/round.h"
#include "core/testing/outbox.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"

namespace {
namespace round_watch_test {

namespace sync = corvane::sync;
using namespace std::chrono_literals;

using testing_support::account_key;

TEST(RoundWatch, OwnRoundsWakeNoWatchAnotherDevicesWriteWakesItOnce) {
  sync::set_pauses_for_testing(false);
  testing_support::TempDir dir;
  sync::Folder place(dir.path());
  testing_support::TempStore a;
  ASSERT_TRUE(a->sync_on(place, "folder", dir.path().string(), "A", account_key(), true).ok());

  std::atomic<int> calls{0};
  // Waits (up to 30 seconds) for the calls to reach `n`, then a while
  // longer to see no more.
  const auto settle = [&](int n) {
    for (int i = 0; i < 1500 && calls.load() < n; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(800ms);
    return calls.load();
  };
  const auto own_round = [&](int i) {
    ASSERT_TRUE(a->add_task("2026-03-02", "Task " + std::to_string(i), {}).ok());
    auto r = a->sync_run(place, account_key());
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_GE(r->written, 1);
  };
  sync::FolderWatch watch;
  watch.latency = 300ms;
  ASSERT_TRUE(watch.start(dir.path(), [&] { ++calls; }));
  for (int i = 0; i < 3; ++i) own_round(i);
  EXPECT_EQ(settle(0), 0);

  // Another device's file, written by another process right after a round
  // of this one, as when both sync a few seconds after their own edits.
  own_round(3);
  const std::string other = dir.path().string() + "/devices/0123456789abcdef";
  const auto done = testing_support::run({{"/bin/sh", "-c",
                                            "mkdir -p \"$0\" && printf x > \"$0/.corvane-0000000000000001.tmp\" && "
                                            "mv \"$0/.corvane-0000000000000001.tmp\" \"$0/1.cvn\"",
                                            other}});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(settle(1), 1);
  watch.stop();
  sync::set_pauses_for_testing(true);
}

}  // namespace round_watch_test
}  // namespace
