// Every installed program answers --version and --help on standard output
// with exit status 0, and starts nothing for them: here with no display,
// no session bus and a home of its own, where anything it tried to open
// (the database's folder, the app's window) would show or fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Command;
using testing_support::run;
using testing_support::TempDir;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The programs' paths, separated by "|".
std::vector<std::string> programs() {
  std::vector<std::string> out;
  std::stringstream list(env("CORVANE_PROGRAMS"));
  for (std::string p; std::getline(list, p, '|');)
    if (!p.empty()) out.push_back(p);
  return out;
}

TEST(VersionAndHelp, EveryProgramAnswersOnStandardOutputAndStartsNothing) {
  const std::string version = env("CORVANE_VERSION");
  ASSERT_FALSE(version.empty());
  const auto all = programs();
  ASSERT_EQ(all.size(), 5u);
  for (const std::string& program : all) {
    const std::string name = fs::path(program).filename().string();
    for (const std::string arg : {"--version", "--help", "-h"}) {
      TempDir home;
      const std::string label = name + " " + arg;
      const auto done = run(Command{{program, arg},
                                    {{"HOME", home.path().string()},
                                     {"XDG_DATA_HOME", (home / "data").string()},
                                     {"XDG_CONFIG_HOME", (home / "config").string()},
                                     {"XDG_STATE_HOME", (home / "state").string()},
                                     {"XDG_CACHE_HOME", (home / "cache").string()},
                                     {"XDG_RUNTIME_DIR", (home / "run").string()},
                                     {"CORVANE_DB", std::nullopt},
                                     {"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt},
                                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}}});
      EXPECT_EQ(done.status, 0) << label << "\n" << done.err;
      EXPECT_EQ(done.err, "") << label;
      if (arg == "--version") {
        EXPECT_EQ(done.out, name + " " + version + "\n") << label;
      } else {
        // The forms of the program, not a one-line refusal.
        EXPECT_NE(done.out.find(name + " "), std::string::npos) << label << "\n" << done.out;
        EXPECT_GT(std::count(done.out.begin(), done.out.end(), '\n'), 5) << label << "\n" << done.out;
      }
      // Nothing was made: no database folder, no settings, no state.
      EXPECT_TRUE(fs::is_empty(home.path())) << label;
    }
  }
}

}  // namespace
