// The desktop app's writes are captured for sync: a page saved in the app
// becomes registers on a database where sync has taken in the local data.
// Runs under scripts/with-display.
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "core/testing/synced.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using namespace testing_support;

TEST(DesktopCaptured, ASavedPageBecomesRegisters) {
  TempDir dir;
  const auto db = desktop_testing::database(dir.path());
  {
    auto s = open_quiet(db);
    ASSERT_TRUE(s.ok()) << s.error().text();
    start_sync(s->db());
  }
  {
    Driven app(dir.path());
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
    json day = app.js(R"(return await invoke("save", {date: "2026-03-04", rev: 0, body: "- [ ] Water the ferns\n"}))");
    ASSERT_TRUE(day.contains("ok")) << day;
    EXPECT_EQ(app.js(R"(await invoke("quit", {}); return 1)").value("ok", json()), json());
    auto end = app.finish();
    EXPECT_EQ(end.status, 0) << end.err;
  }
  expect_captured(db, "Water the ferns");
}

}  // namespace
