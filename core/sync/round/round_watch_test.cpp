// A watch on the place of a device that syncs: the device's own rounds
// wake no watch, another device's write wakes it once.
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
#include "core/testing/store_fixture.h"

namespace {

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
  sync::FolderWatch watch;
  watch.latency = 300ms;
  watch.quiet = 1500ms;
  ASSERT_TRUE(watch.start(dir.path(), [&] { ++calls; }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a->add_task("2026-03-02", "Task " + std::to_string(i), {}).ok());
    auto r = a->sync_run(place, account_key());
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_GE(r->written, 1);
  }
  std::this_thread::sleep_for(2500ms);  // past the quiet time of the last round
  EXPECT_EQ(calls.load(), 0);

  // Another device's file: written without a sync operation of this process.
  ASSERT_TRUE(place.put(sync::file_name("0123456789abcdef", 1), std::vector<std::uint8_t>(64, 7)).ok());
  for (int i = 0; i < 1500 && calls.load() < 1; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(calls.load(), 1);
  watch.stop();
  sync::set_pauses_for_testing(true);
}

}  // namespace
