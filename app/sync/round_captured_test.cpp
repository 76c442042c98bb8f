// The sync thread's own store captures its writes: it opens the store with
// sync's hook installed itself, so the hook is taken out before it opens.
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app/sync/round.h"
#include "core/store/day.h"
#include "core/store/sync_hook.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "core/testing/synced.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(RoundCaptured, AWriteOnTheSyncThreadsStoreBecomesRegisters) {
  TzScope tz("UTC");
  TempDir tmp;
  const fs::path db = tmp / "corvane.sqlite";
  EnvScope quiet("CORVANE_DB", db.string());
  {
    auto s = open_quiet(db);
    ASSERT_TRUE(s.ok()) << s.error().text();
    start_sync(s->db());
  }
  store::remove_sync_hook_for_testing();
  {
    std::lock_guard lock(app::sync::round_lock());
    auto opened = app::sync::sync_store(db);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    auto added = (*opened)->add_tasks("2031-01-02", {"Water the ferns"}, {});
    EXPECT_TRUE(added.ok()) << added.error().text();
  }
  install_store_hook();
  expect_captured(db, "Water the ferns");
}

}  // namespace
