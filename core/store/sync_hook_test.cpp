// Without sync's hook the store opens nothing for writing and commits
// nothing, so a program that forgot to install it fails at once.
#include <gtest/gtest.h>

#include "core/base/l10n.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace sync_hook_test {

using namespace testing_support;

constexpr const char* kRefusal =
    "This build of Corvane cannot record its changes for sync, so it does not open the database.";

// Puts the hook back for the tests that follow, whatever happens.
struct HookTakenOut {
  HookTakenOut() { store::remove_sync_hook_for_testing(); }
  ~HookTakenOut() { install_store_hook(); }
};

TEST(SyncHook, WithoutItNoDatabaseOpensForWriting) {
  LangScope lang(l10n::Lang::English);
  TempDir dir;
  HookTakenOut out;
  EnvScope quiet("CORVANE_DB", (dir / "corvane.sqlite").string());
  auto s = store::Store::open(dir / "corvane.sqlite");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), kRefusal);
}

TEST(SyncHook, WithoutItAnOpenStoreCommitsNothing) {
  LangScope lang(l10n::Lang::English);
  TempStore db;
  const std::string before = snapshot(db.db());
  HookTakenOut out;
  auto added = db->add_tasks("2031-01-02", {"Buy milk"}, {});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().text(), kRefusal);
  EXPECT_EQ(snapshot(db.db()), before);
}

}  // namespace sync_hook_test
}  // namespace
