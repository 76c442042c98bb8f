/*
 * Covers the login item's folder choice, writing, status and escaping. The folder rule is driven
 * through environment variables; the other tests pass in a folder under a temporary directory, so
 * none of them needs the account's own autostart folder. The Exec cases pin exact text, because
 * the value passes through two layers of escaping.
 */
#include "shim/autostart.h"

#include <gtest/gtest.h>

#include "core/testing/support.h"

namespace {

using testing_support::EnvScope;
using testing_support::TempDir;

TEST(Autostart, FolderFollowsXdgConfigHomeElseHome) {
  EnvScope home("HOME", "/home/ann");
  {
    EnvScope config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(shim::autostart::folder(), std::filesystem::path("/home/ann/.config/autostart"));
  }
  {
    EnvScope config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(shim::autostart::folder(), std::filesystem::path("/cfg/autostart"));
  }
  {
    // A relative value would depend on the working directory, so it is skipped and HOME decides.
    EnvScope config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(shim::autostart::folder(), std::filesystem::path("/home/ann/.config/autostart"));
  }
  EnvScope config("XDG_CONFIG_HOME", std::nullopt);
  // An empty HOME counts as unset; joined as it stands it would give a relative path.
  EnvScope empty("HOME", "");
  EXPECT_EQ(shim::autostart::folder(), std::nullopt);
}

TEST(Autostart, OnWritesTheEntryOffRemovesIt) {
  TempDir dir;
  // Not created yet: status must answer 0 for a missing folder, and set has to make it.
  const auto folder = dir / "autostart";
  EXPECT_EQ(shim::autostart::status(folder), 0);
  ASSERT_TRUE(shim::autostart::set(folder, true, "/opt/Corvane/corvane-app"));
  EXPECT_EQ(shim::autostart::status(folder), 1);
  EXPECT_EQ(testing_support::read_file(shim::autostart::entry(folder)),
            "[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"/opt/Corvane/corvane-app\" --autostart\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(shim::autostart::set(folder, false, "/opt/Corvane/corvane-app"));
  EXPECT_EQ(shim::autostart::status(folder), 0);
  EXPECT_FALSE(std::filesystem::exists(shim::autostart::entry(folder)));
  // Off when already off is no failure.
  EXPECT_TRUE(shim::autostart::set(folder, false, "/x"));
}

TEST(Autostart, AHiddenOrDisabledEntryIsOff) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    testing_support::write_file(shim::autostart::entry(dir / "a"),
                                std::string("[Desktop Entry]\nExec=corvane\n") + off + "\n");
    EXPECT_EQ(shim::autostart::status(dir / "a"), 0) << off;
  }
}

TEST(Autostart, ExecIsQuotedAndEscaped) {
  EXPECT_EQ(shim::autostart::exec_line("/a b/c"), "\"/a b/c\"");
  // Quoting puts a backslash before $, ` and ", then the entry's string rule doubles that
  // backslash: $ becomes \\$. In the next case a backslash in the path therefore grows to four.
  EXPECT_EQ(shim::autostart::exec_line("/a$b`c\"d"), "\"/a\\\\$b\\\\`c\\\\\"d\"");
  EXPECT_EQ(shim::autostart::exec_line("/a\\b"), "\"/a\\\\\\\\b\"");
  // A single % would start a field code, so it is doubled.
  EXPECT_EQ(shim::autostart::exec_line("/100%"), "\"/100%%\"");
  EXPECT_EQ(shim::autostart::exec_line("/a\nb"), std::nullopt);
  EXPECT_EQ(shim::autostart::exec_line(std::string("/a\xff")), std::nullopt);
  TempDir dir;
  // The path must be refused before the entry is written, so no file may be left behind.
  EXPECT_FALSE(shim::autostart::set(dir / "autostart", true, "/a\nb"));
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "corvane.desktop"));
}

}  // namespace
