// Every write of the command line and of the MCP tools is captured for
// sync: each opens its store with sync's hook installed itself, so the hook
// is taken out before each program runs.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/mcp.h"
#include "core/store/sync_hook.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "core/testing/synced.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Runs one and the same task text through three ways of writing: the command as a child process,
// the command inside this process, and the MCP tool. Each case gets a new database with sync
// started, and expect_captured then looks for the text there. The hook is process-wide state, so
// its removal and return must enclose the write.
constexpr const char* kText = "Water the ferns";

std::string program() {
  // Without CORVANE_BIN the bare name is used.
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

TEST(Captured, EachProgramsWriteBecomesRegisters) {
  struct Case {
    const char* program;
    std::function<void(const fs::path&)> write;
  };
  const Case cases[] = {
      {"corvane add",
       [](const fs::path& db) {
         Command c;
         c.argv = {program(), "add", "-d", "2031-01-02", "--literal", kText};
         c.env = {{"CORVANE_DB", db.string()}, {"TZ", "UTC"}};
         Finished done = run(c);
         EXPECT_EQ(done.status, 0) << done.err;
       }},
      {"corvane add, in this process",
       [](const fs::path& db) {
         EnvScope at("CORVANE_DB", db.string());
         auto done = cli::run_command({"add", "-d", "2031-01-02", "--literal", kText});
         EXPECT_TRUE(done.ok()) << done.error().text();
       }},
      {"the MCP tool add_tasks",
       [](const fs::path& db) {
         EnvScope at("CORVANE_DB", db.string());
         auto done = cli::call_tool("add_tasks", {{"date", "2031-01-02"}, {"tasks", {kText}}});
         EXPECT_TRUE(done.ok()) << done.error().text();
       }},
  };
  TzScope tz("UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    const fs::path db = dir / "corvane.sqlite";
    {
      // This store goes out of scope before the write, so the program under test has to open its
      // own.
      auto s = open_quiet(db);
      ASSERT_TRUE(s.ok()) << s.error().text();
      start_sync(s->db());
    }
    store::remove_sync_hook_for_testing();
    c.write(db);
    // Only now does the test put the hook back; earlier, it would hide a program that failed to
    // install it.
    install_store_hook();
    expect_captured(db, kText);
  }
}

}  // namespace
