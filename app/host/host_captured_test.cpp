// The host program's writes are captured for sync: a saved page becomes
// registers on a database where sync has taken in the local data.
#include <string>

#include <gtest/gtest.h>

#include "app/testing/transcript.h"
#include "core/testing/pipe.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "core/testing/synced.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(HostCaptured, ASavedPageBecomesRegisters) {
  TempDir tmp;
  const fs::path db = tmp / "corvane.sqlite";
  {
    auto s = open_quiet(db);
    ASSERT_TRUE(s.ok()) << s.error().text();
    start_sync(s->db());
  }
  {
    Pipe host({app::host::host_program().string(), "--db", db.string()}, {{"TZ", "UTC"}, {"CORVANE_LANG", "en"}});
    host.send(R"({"id":1,"cmd":"draft","args":{"date":"2031-01-02","rev":0,"body":"- [ ] Water the ferns\n"}})");
    EXPECT_EQ(host.line(), R"({"id":1,"ok":null})");
    host.send(R"({"id":2,"cmd":"quit"})");
    EXPECT_EQ(host.line(), R"({"id":2,"ok":null})");
    EXPECT_EQ(host.wait(), 0);
  }
  expect_captured(db, "Water the ferns");
}

}  // namespace
