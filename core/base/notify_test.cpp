/*
 * Checks the signal between processes, the choice of the folder that holds it, and the signal
 * inside one process. The fixture points XDG_RUNTIME_DIR at a temporary folder, so its posts and
 * watches meet there. A watch has to be open before the post it should hear, because inotify
 * reports nothing from before the watch was added. A zero timeout turns wait into a single drain,
 * which shows whether anything is left over.
 */
#include "core/base/notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvScope;
using testing_support::TempDir;

// Runs `body` in a child process and waits for it to end.
template <class F>
void in_child(F body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    // _exit ends the child without unwinding the stack or running exit handlers, so the fixture is
    // torn down in the parent alone.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class NotifyTest : public ::testing::Test {
 protected:
  // Has to stay above xdg_: members are built in order of declaration, and xdg_ reads this
  // folder's path.
  TempDir runtime_;
  EnvScope xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(NotifyTest, TheSignalIsAFileNamedAfterTheGroup) {
  EXPECT_EQ(notify::name(), std::string(CORVANE_GROUP) + ".changed");
  EXPECT_EQ(notify::runtime_dir(), runtime_.path());
  notify::post();
  EXPECT_TRUE(fs::is_regular_file(runtime_ / notify::name()));
}

TEST_F(NotifyTest, APostFromAnotherProcessWakesTheWatcher) {
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  EXPECT_FALSE(watch.wait(0ms));
  in_child([] { notify::post(); });
  EXPECT_TRUE(watch.wait(5s));
  // One post is one change: nothing is left over for the next wait.
  EXPECT_FALSE(watch.wait(0ms));
}

TEST_F(NotifyTest, AWaitingWatcherWakesWhenThePostComesLater) {
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The pause gives the parent time to block in poll. The test holds in either order, since the
    // watch was open before the fork and an early post stays queued.
    usleep(50'000);
    notify::post();
    _exit(0);
  }
  EXPECT_TRUE(watch.wait(10s));
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST_F(NotifyTest, PostsThatPileUpAreSeenAsOneChange) {
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  notify::post();
  notify::post();
  EXPECT_TRUE(watch.wait(5s));
  EXPECT_FALSE(watch.wait(0ms));
  notify::post();
  EXPECT_TRUE(watch.wait(5s));
}

TEST_F(NotifyTest, OtherFilesInTheFolderAreNotTheSignal) {
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  testing_support::write_file(runtime_ / "other.changed", "x");
  // drain compares the whole name, so starting with the signal's name is not a match.
  testing_support::write_file(runtime_ / (notify::name() + ".tmp"), "x");
  EXPECT_FALSE(watch.wait(20ms));
}

TEST_F(NotifyTest, TheDescriptorServesAPollLoop) {
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  notify::post();
  pollfd p{watch.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(watch.drain());
  EXPECT_FALSE(watch.drain());
}

TEST_F(NotifyTest, AFolderThatWasReplacedIsWatchedAgain) {
  fs::path dir = runtime_ / "run";
  fs::create_directory(dir);
  EnvScope xdg("XDG_RUNTIME_DIR", dir.string());
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  // Removing the folder ends the inotify watch and queues IN_IGNORED. The new folder stands before
  // the wait below, so the drain that reads that event can watch it at once and hear the later
  // post.
  fs::remove_all(dir);
  fs::create_directory(dir);
  // Whatever happened while the folder was gone is unknown: a change.
  EXPECT_TRUE(watch.wait(5s));
  notify::post();
  EXPECT_TRUE(watch.wait(5s));
}

TEST(NotifyDir, OnlyAPrivateFolderOfOursIsUsed) {
  TempDir base;
  fs::path fresh = base / "fresh";
  EXPECT_TRUE(notify::private_dir(fresh));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(notify::private_dir(fresh));  // again, now that it exists

  fs::path open = base / "open";
  fs::create_directory(open);
  // An existing folder is judged as it stands; private_dir sets the mode just on one it made
  // itself.
  chmod(open.c_str(), 0755);
  EXPECT_FALSE(notify::private_dir(open));

  fs::path link = base / "link";
  fs::create_directory_symlink(fresh, link);
  EXPECT_FALSE(notify::private_dir(link));

  fs::path file = base / "file";
  testing_support::write_file(file, "");
  // With the mode right, the file's type is what gets it refused: O_DIRECTORY makes the open fail.
  chmod(file.c_str(), 0700);
  EXPECT_FALSE(notify::private_dir(file));

  // mkdir makes one level, and its ENOENT for the absent parent ends the check before the open.
  EXPECT_FALSE(notify::private_dir(base / "missing" / "deeper"));
}

TEST(NotifyDir, WithoutARuntimeFolderAPrivateOneUnderTmpIsUsed) {
  const fs::path want = fs::path("/tmp") / (std::string(CORVANE_GROUP) + "-" + std::to_string(geteuid()));
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/run")}) {
    EnvScope env("XDG_RUNTIME_DIR", xdg);
    std::optional<fs::path> dir = notify::runtime_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, want);
    struct stat st {};
    ASSERT_EQ(lstat(want.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace

// Every watch inside the process hears each post once, and posts that piled
// up read as one change; a watch made after a post has heard nothing.
TEST(HereWatch, EachWatchHearsEveryPostOnce) {
  notify::HereWatch first, second;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(first.drain());
  // Two posts bring the eventfd counter of each open watch to 2. One read returns the 2 and resets
  // that watch's counter to 0, leaving the other's alone.
  notify::post_here();
  notify::post_here();
  pollfd p{first.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(first.drain());
  EXPECT_FALSE(first.drain());
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_TRUE(second.drain());
  notify::HereWatch late;
  EXPECT_FALSE(late.drain());
}
