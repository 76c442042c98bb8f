// The app as a user installs it: `cmake --install` into a staging folder
// gives every program and file a user runs, a desktop entry that passes
// desktop-file-validate and claims corvane:// links, and an installed
// corvane-app that, started with a link as the desktop starts it, loads
// the page channel installed beside it. Runs under scripts/with-display.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/testing/driven.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::Command;
using testing_support::read_file;
using testing_support::run;
using testing_support::TempDir;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Whether a process of this machine has `file` mapped (the web process
// loads the extension with dlopen).
bool mapped_anywhere(const std::string& file) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::error_code ec;
    if (!fs::exists(fs::path("/proc") / e->d_name / "maps", ec)) continue;
    std::string maps;
    try {
      maps = read_file(fs::path("/proc") / e->d_name / "maps");
    } catch (...) {
      continue;  // ended meanwhile, or not ours to read
    }
    if (maps.find(file) != std::string::npos) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

TEST(Install, EverythingAUserRunsIsInstalledAndTheAppFindsItsOwnChannel) {
  const std::string build = env("CORVANE_BUILD_DIR");
  const std::string app_id = env("CORVANE_APP_ID");
  ASSERT_FALSE(build.empty());
  ASSERT_FALSE(app_id.empty());
  TempDir dir;
  const fs::path dest = dir.path() / "stage";
  const auto installed = run(Command{{env("CORVANE_CMAKE"), "--install", build, "--prefix", "/usr"},
                                     {{"DESTDIR", dest.string()}}});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const fs::path usr = dest / "usr";
  const std::string entry = "share/applications/" + app_id + ".desktop";
  for (const std::string& file : std::vector<std::string>{"bin/corvane", "bin/corvane-app", "bin/corvane-widget", "bin/corvane-intents",
                                 "bin/corvane-share", "include/corvane/core/ffi.h",
                                 "lib/corvane/web-extensions/corvane-page-channel.so",
                                 "lib/corvane/cli/libcorvane-cli.so", "share/corvane/sounds/bamboo.wav",
                                 "share/corvane/sounds/chime.wav", "share/corvane/sounds/bell.wav",
                                 "share/corvane/sounds/drop.wav", "share/corvane/sounds/harp.wav",
                                 "share/polkit-1/actions/" + app_id + ".policy", "share/man/man1/corvane.1.gz",
                                 "share/man/man1/corvane-app.1.gz", "share/man/man1/corvane-widget.1.gz",
                                 "share/man/man1/corvane-intents.1.gz", "share/man/man1/corvane-share.1.gz",
                                 "share/doc/corvane/copyright", "share/doc/corvane/changelog.gz",
                                 "share/icons/hicolor/512x512/apps/" + app_id + ".png", entry}) {
    EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
  }
  // The icon at each size the theme looks for, each its own size, and the
  // drawing for any other.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string n = std::to_string(size);
    const fs::path icon = usr / ("share/icons/hicolor/" + n + "x" + n + "/apps/" + app_id + ".png");
    ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
    const std::string png = read_file(icon);
    ASSERT_GT(png.size(), 24u) << icon;
    auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(png.substr(1, 3), "PNG") << icon;
    EXPECT_EQ(be32(16), size) << icon;
    EXPECT_EQ(be32(20), size) << icon;
  }
  const fs::path svg = usr / ("share/icons/hicolor/scalable/apps/" + app_id + ".svg");
  ASSERT_TRUE(fs::is_regular_file(svg));
  EXPECT_NE(read_file(svg).find("<svg"), std::string::npos);
  // The installed tool opens its own library, beside it under the
  // staging prefix, and runs a command on a database.
  {
    TempDir data;
    const std::string db = (data / "corvane.sqlite").string();
    const auto added = run(Command{{(usr / "bin/corvane").string(), "add", "-d", "2026-03-02", "Water the fern"},
                                   {{"CORVANE_DB", db}, {"CORVANE_LANG", "en"}}});
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    const auto listed = run(Command{{(usr / "bin/corvane").string(), "list", "2026-03-02"},
                                    {{"CORVANE_DB", db}, {"CORVANE_LANG", "en"}}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Water the fern"), std::string::npos) << listed.out;
  }
  bool library = false;
  for (const auto& f : fs::recursive_directory_iterator(usr / "lib")) library = library || f.path().filename() == "libcorvane.so";
  EXPECT_TRUE(library) << "libcorvane.so";

  const auto valid = run(Command{{"/usr/bin/desktop-file-validate", (usr / entry).string()}});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  // Every manual page renders without a warning and carries a date.
  for (const std::string page : {"corvane", "corvane-app", "corvane-widget", "corvane-intents", "corvane-share"}) {
    const fs::path file = usr / ("share/man/man1/" + page + ".1.gz");
    const auto shown = run(Command{{"/usr/bin/man", "--warnings", "-E", "UTF-8", "-l", file.string()},
                                   {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}}});
    EXPECT_EQ(shown.status, 0) << page << shown.err;
    EXPECT_EQ(shown.err, "") << page;
    EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos) << page;
    const auto source = run(Command{{"/bin/zcat", file.string()}});
    EXPECT_EQ(source.out.find(" 1 \"\""), std::string::npos) << page << ": no date";
  }
  const std::string text = read_file(usr / entry);
  EXPECT_NE(text.find("\nExec=corvane-app %U\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/corvane;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=" + app_id + "\n"), std::string::npos) << text;

  // Started as the desktop starts it for a link; the staging folder's path
  // is this test's own, so a process mapping the extension from there is
  // this app's page.
  const std::string channel = (usr / "lib/corvane/web-extensions/corvane-page-channel.so").string();
  // On a database of its own, with the leak suppressions of the app's
  // other tests (a sanitized build installs sanitized programs).
  // The engine's cache goes under XDG_CACHE_HOME, and an older release's
  // cache in the data folder is cleared away.
  const fs::path data_home = dir.path() / "xdg-data", cache_home = dir.path() / "xdg-cache";
  const fs::path old_cache = data_home / "corvane" / "web" / "cache";
  fs::create_directories(old_cache / "WebKitCache");
  auto app_env = desktop_testing::app_env(dir.path());
  app_env.push_back({"XDG_DATA_HOME", data_home.string()});
  app_env.push_back({"XDG_CACHE_HOME", cache_home.string()});
  Child app(Command{{(usr / "bin/corvane-app").string(), "corvane://today"}, app_env});
  // An app that ended (its page process could not start) maps nothing any
  // more: the wait ends with it.
  bool loaded = false;
  for (int i = 0; i < 600 && !loaded && !app.ended(); ++i) {
    loaded = mapped_anywhere(channel);
    if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool cache_made = fs::is_directory(cache_home / "corvane" / "web");
  app.kill(SIGTERM);
  const auto ended = app.finish();
  EXPECT_TRUE(loaded) << ended.err;
  EXPECT_TRUE(cache_made);
  EXPECT_FALSE(fs::exists(old_cache));
  EXPECT_EQ(ended.status, 0) << ended.err;
}

}  // namespace
