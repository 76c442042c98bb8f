/*
 * Runs the login calls against a temporary XDG_CONFIG_HOME, so the user's real autostart folder
 * stays untouched. The tests put an entry in place, directly or through cv_login_set, and compare
 * the reported status with what is on disk. The flag check is tested on plain argument lists.
 */
#include "shim/login.h"

#include <gtest/gtest.h>

#include "core/testing/support.h"
#include "shim/cv.h"

namespace {

using testing_support::EnvScope;
using testing_support::TempDir;

TEST(Login, StatusOfTheAutostartEntry) {
  TempDir dir;
  EnvScope config("XDG_CONFIG_HOME", dir.path().string());
  const auto entry = dir / "autostart" / "corvane.desktop";
  enum Kind { None, Ours, Text, Folder, Dangling };
  const struct {
    const char* what;
    Kind kind;
    const char* text;
    int status;
  } cases[] = {
      {"off: no entry", None, "", 0},
      {"on: written by cv_login_set", Ours, "", 1},
      {"on: a plain entry", Text, "[Desktop Entry]\nType=Application\nExec=corvane-app --autostart\n", 1},
      {"hidden", Text, "[Desktop Entry]\nExec=corvane-app --autostart\nHidden=true\n", 0},
      {"disabled", Text, "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", 0},
      {"unreadable: a folder", Folder, "", 0},
      {"unreadable: a dangling link", Dangling, "", 0},
  };
  for (const auto& c : cases) {
    // The entry is a file, a folder or a link depending on the case, so the whole folder is
    // cleared to keep one case from leaking into the next.
    std::filesystem::remove_all(dir / "autostart");
    std::filesystem::create_directories(dir / "autostart");
    switch (c.kind) {
      case None: break;
      case Ours: ASSERT_TRUE(cv_login_set(true)); break;
      case Text: testing_support::write_file(entry, c.text); break;
      case Folder: std::filesystem::create_directory(entry); break;
      // The link itself exists but its target is never created, so the entry has a name and no
      // content to read.
      case Dangling: std::filesystem::create_symlink(dir / "nowhere", entry); break;
    }
    EXPECT_EQ(cv_login_status(), c.status) << c.what;
  }
}

TEST(Login, OnStartsThisProgramWithTheFlagOffRemovesTheEntry) {
  TempDir dir;
  EnvScope config("XDG_CONFIG_HOME", dir.path().string());
  ASSERT_TRUE(cv_login_set(true));
  const std::string text = testing_support::read_file(dir / "autostart" / "corvane.desktop");
  // The running program is the test binary, so the expected Exec path is read from the kernel's
  // link instead of being written out here.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("Exec=\"" + exe + "\" --autostart\n"), std::string::npos) << text;
  EXPECT_EQ(cv_login_status(), 1);
  ASSERT_TRUE(cv_login_set(false));
  EXPECT_EQ(cv_login_status(), 0);
  // Status 0 also covers hidden and disabled entries, so the missing file is checked separately.
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "corvane.desktop"));
}

TEST(Login, ARefusalIsFalse) {
  TempDir dir;
  // The autostart folder cannot be made: a file stands in its way.
  testing_support::write_file(dir / "autostart", "");
  EnvScope config("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_FALSE(cv_login_set(true));
  EXPECT_EQ(cv_login_status(), 0);
}

TEST(Login, StartedAtLoginOnlyWithTheFlagFirst) {
  const struct {
    std::vector<std::string> argv;
    bool at_login;
  } cases[] = {
      {{"corvane-app", "--autostart"}, true},
      {{"/usr/bin/corvane-app", "--autostart", "x"}, true},
      {{"corvane-app"}, false},
      {{"corvane-app", "--add-text", "--autostart"}, false},
      {{"corvane-app", "--autostart=1"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shim::login::started_at_login(c.argv), c.at_login) << c.argv.size();
  EXPECT_FALSE(shim::login::own_arguments().empty());
  // The test program's own first argument is not the flag, and the answer is kept for the rest of
  // the process.
  EXPECT_FALSE(cv_launched_at_login());
}

}  // namespace
