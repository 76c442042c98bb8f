/*
 * Runs small shell scripts through the program starter and checks the outcome from outside. Each
 * test writes its scripts into a temporary directory and puts that directory on PATH, so that
 * lookups meet the test's own programs. Since start_detached returns before the program has run,
 * its effects are polled for: first a file the script writes, then the process table, where an
 * ended child must not linger.
 */
#include "shim/programs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/l10n.h"
#include "core/testing/support.h"

namespace {

using testing_support::EnvScope;
using testing_support::TempDir;

// Children of this process that ended and were never waited for.
int zombies() {
  // A /proc that cannot be opened gives -1, which no caller can mistake for zero zombies. Entries
  // without a readable stat file, such as those that are not processes or have just ended, are
  // skipped.
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after ")".
    const auto close = line.rfind(')');
    // With "12 (sh) Z 7" the ")" is at 6, the state at 8 and the parent's id starts at 10. A
    // shorter line is skipped before those offsets are used.
    if (close == std::string::npos || close + 4 > line.size()) continue;
    char state = line[close + 2];
    int ppid = std::atoi(line.c_str() + close + 4);
    if (ppid == ::getpid() && state == 'Z') ++count;
  }
  ::closedir(proc);
  return count;
}

// The interpreter is given by its full path, so the script starts even when PATH holds nothing but
// the test's directory.
void make_program(const std::filesystem::path& path, const std::string& body) {
  testing_support::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST(StartDetached, RunsByArgumentListWithoutAShellAndLeavesNoZombie) {
  TempDir dir;
  const auto seen = dir / "seen";
  // The script writes each argument followed by "|", so a split or joined argument would change
  // the text. printf is built into the shell and needs no PATH.
  make_program(dir / "opener", "printf '%s|' \"$@\" > '" + seen.string() + "'");
  EnvScope path("PATH", dir.path().string());
  // Shell syntax in an argument stays one plain argument.
  ASSERT_EQ(shim::start_detached({"opener", "https://example.org/?a=1&b=$(touch x)", "; rm -rf /"}), std::nullopt);
  // Polls up to 200 times, 10 ms apart, so about two seconds at the most.
  for (int i = 0; i < 200 && testing_support::read_file(seen).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing_support::read_file(seen), "https://example.org/?a=1&b=$(touch x)|; rm -rf /|");
  int left = -1;
  // The exit status is collected by a detached thread, at a moment the test cannot know, hence
  // another poll. The count covers every child of the test process, not just this one.
  for (int i = 0; i < 200 && (left = zombies()) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(left, 0);
  // A shell would have run the $(touch x) and left the file behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "x"));
}

TEST(StartDetached, DoesNotWaitForTheProgram) {
  TempDir dir;
  make_program(dir / "slow", "sleep 5");
  EnvScope path("PATH", dir.path().string());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(shim::start_detached({"slow"}), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(StartDetached, RefusesWhatCannotBeStarted) {
  TempDir dir;
  EnvScope path("PATH", dir.path().string());
  EXPECT_NE(shim::start_detached({"no-such-program"}), std::nullopt);
  EXPECT_NE(shim::start_detached({}), std::nullopt);
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
  // would end after "a".
  EXPECT_NE(shim::start_detached({"true", std::string("a\0b", 3)}), std::nullopt);
}

// Without an opener the answer names the missing program and its package,
// in the user's language; with one, the link goes to it.
TEST(OpenLink, SaysWhatIsMissingWithoutAnOpener) {
  TempDir dir;
  EnvScope path("PATH", dir.path().string());
  const struct {
    l10n::Lang lang;
    std::string said;
  } cases[] = {
      {l10n::Lang::English,
       "Corvane cannot open the link: the program xdg-open is missing. Install the package xdg-utils."},
      {l10n::Lang::Polish, "Corvane nie może otworzyć linku: brakuje programu xdg-open. Zainstaluj pakiet xdg-utils."},
      {l10n::Lang::German,
       "Corvane kann den Link nicht öffnen: Das Programm xdg-open fehlt. Installiere das Paket xdg-utils."},
  };
  for (const auto& c : cases) {
    testing_support::LangScope lang(c.lang);
    EXPECT_EQ(shim::open_link("https://example.org/"), c.said);
  }
  // Added to the same directory while PATH stays as it is, so the next call has to look again
  // rather than reuse the earlier miss.
  make_program(dir / "xdg-open", "true");
  EXPECT_EQ(shim::open_link("https://example.org/"), std::nullopt);
}

TEST(FindProgram, LooksOnThePathForExecutables) {
  TempDir dir;
  make_program(dir / "tool", "true");
  testing_support::write_file(dir / "plain", "not a program");
  // The first directory does not exist: the search must pass over it and go on to the next.
  EnvScope path("PATH", "/nonexistent:" + dir.path().string());
  EXPECT_EQ(shim::find_program("tool"), dir / "tool");
  EXPECT_EQ(shim::find_program("plain"), std::nullopt);
  EXPECT_EQ(shim::find_program("missing"), std::nullopt);
  // A name with a slash is refused before PATH is read, so it cannot climb out of a PATH
  // directory.
  EXPECT_EQ(shim::find_program("../tool"), std::nullopt);
  EXPECT_EQ(shim::find_program(""), std::nullopt);
}

}  // namespace
