// A write through the C interface is captured for sync: the library opens
// its stores with sync's hook installed itself, so the hook is taken out
// before it is called.
#include <string>

#include <gtest/gtest.h>

#include "core/ffi/ffi.h"
#include "core/store/sync_hook.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "core/testing/synced.h"

namespace {

using namespace testing_support;

TEST(FfiCaptured, AnAddBecomesRegisters) {
  TzScope tz("UTC");
  TempDir dir;
  const auto db = dir / "corvane.sqlite";
  EnvScope quiet("CORVANE_DB", db.string());
  {
    auto s = open_quiet(db);
    ASSERT_TRUE(s.ok()) << s.error().text();
    start_sync(s->db());
  }
  store::remove_sync_hook_for_testing();
  char* answer = corvane_add_today(db.c_str(), "Water the ferns", "", false);
  ASSERT_NE(answer, nullptr);
  const std::string said = answer;
  corvane_free(answer);
  install_store_hook();
  expect_captured(db, "Water the ferns", said);
}

}  // namespace
