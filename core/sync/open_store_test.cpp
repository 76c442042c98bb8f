// Opening a store through sync: the hook is installed, the hand-out
// identity is the one every device derives, and the database file is told.
#include <string>

#include <gtest/gtest.h>

#include "core/store/sync_hook.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/open_store.h"
#include "core/testing/support.h"

namespace {

using namespace testing_support;

// Each test opens a store on a temporary path, then checks one effect of that: the hook's ids
// match crypt::derived_id, or the reported database file is the one opened.
TEST(OpenStore, InstallsTheHookThatDerivesHandOutIdentities) {
  // Without this, a hook left by an earlier test in the process could satisfy the null check
  // below.
  store::remove_sync_hook_for_testing();
  TempDir dir;
  EnvScope quiet("CORVANE_DB", (dir / "corvane.sqlite").string());
  auto s = corvane::sync::open_store(dir / "corvane.sqlite");
  ASSERT_TRUE(s.ok()) << s.error().text();
  const store::SyncHook* hook = store::sync_hook();
  ASSERT_NE(hook, nullptr);
  struct Case {
    const char* uid;
    const char* date;
  };
  for (const Case& c : {Case{"r1", "2031-01-02"}, Case{"", "2031-01-02"}, Case{"r1", ""}}) {
    EXPECT_EQ(hook->handout_id(c.uid, c.date), corvane::sync::crypt::derived_id({"handout", c.uid, c.date}))
        << c.uid << " " << c.date;
  }
  EXPECT_EQ(hook->handout_id("a", "bc"), hook->handout_id("a", "bc"));
  // Both pairs join to "abc", so the ids differ only if the boundary between uid and date counts.
  EXPECT_NE(hook->handout_id("a", "bc"), hook->handout_id("ab", "c"));
}

TEST(OpenStore, TellsTheDatabaseFile) {
  TempDir dir;
  const auto path = dir / "corvane.sqlite";
  EnvScope quiet("CORVANE_DB", path.string());
  auto s = corvane::sync::open_store(path);
  ASSERT_TRUE(s.ok()) << s.error().text();
  // Canonical forms on both sides keep symlinks or another spelling of the path from failing the
  // comparison.
  EXPECT_EQ(std::filesystem::weakly_canonical(corvane::sync::database_file(*s)),
            std::filesystem::weakly_canonical(path));
}

}  // namespace
