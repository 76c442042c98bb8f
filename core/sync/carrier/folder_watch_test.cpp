// The folder watch: another writer's files wake it once per gathering,
// in the root, in "devices" and in device folders that appear later, also
// when another process writes while this one does; this process's own
// changes and temporary files never do; without free watches it writes a
// "sync: " line and watches nothing.
#include "core/sync/carrier/folder_watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "core/sync/carrier/folder.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {
namespace folder_watch_test {

namespace sync = corvane::sync;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDev = "0123456789abcdef";
constexpr const char* kOther = "fedcba9876543210";

void write_file(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `script` in a shell in `dir`: a writer that is not this process, as
// another device's app or a syncing client is.
void another_process(const fs::path& dir, const std::string& script) {
  const auto done = testing_support::run({{"/bin/sh", "-c", "cd \"$0\" && " + script, dir.string()}});
  ASSERT_EQ(done.status, 0) << script << ": " << done.err;
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("corvane-watch-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // Long enough that a loaded machine does not split one gathering.
    watch.latency = 300ms;
  }
  void TearDown() override {
    watch.stop();
    sync::set_add_watch_for_testing(nullptr);
    fs::remove_all(root);
  }
  bool start() {
    return watch.start(root, [this] { ++calls; });
  }
  // Waits (up to 30 seconds) for the calls to reach `n`, then a while
  // longer to see no more.
  int settle(int n) {
    for (int i = 0; i < 1500 && calls.load() < n; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(800ms);
    return calls.load();
  }

  fs::path root;
  sync::FolderWatch watch;
  std::atomic<int> calls{0};
};

TEST_F(Watch, AnotherWritersChangesWakeItOncePerGathering) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"a file in the root", [](const fs::path& r) { write_file(r / "manifest.cvn"); }},
      {"devices appears with a device and files",
       [](const fs::path& r) {
         fs::create_directories(r / "devices" / kDev);
         for (int i = 1; i <= 5; ++i) write_file(r / "devices" / kDev / (std::to_string(i) + ".cvn"));
       }},
      {"a file in a device folder that appeared",
       [](const fs::path& r) { write_file(r / "devices" / kDev / "6.cvn"); }},
      {"a second device folder", [](const fs::path& r) { fs::create_directories(r / "devices" / "fedcba9876543210"); }},
      {"a file in the second device",
       [](const fs::path& r) { write_file(r / "devices" / "fedcba9876543210" / "1.cvn"); }},
      {"a file removed", [](const fs::path& r) { fs::remove(r / "devices" / kDev / "1.cvn"); }},
  };
  ASSERT_TRUE(start());
  int want = 0;
  for (const Case& c : cases) {
    c.change(root);
    EXPECT_EQ(settle(++want), want) << c.what;
  }
}

TEST_F(Watch, DeviceFoldersPresentAtTheStartAreWatched) {
  fs::create_directories(root / "devices" / kDev);
  ASSERT_TRUE(start());
  write_file(root / "devices" / kDev / "1.cvn");
  EXPECT_EQ(settle(1), 1);
}

TEST_F(Watch, OwnChangesAndTemporaryFilesWakeNothing) {
  ASSERT_TRUE(start());
  sync::Folder place(root);
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // The folders made on the way, files put anew and over themselves, removals.
  ASSERT_TRUE(place.put(sync::file_name(kDev, 1), bytes).ok());
  ASSERT_TRUE(place.put(sync::file_name(kDev, 2), bytes).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(place.put("manifest.cvn", bytes).ok());
  ASSERT_TRUE(place.remove(sync::file_name(kDev, 1)).ok());
  ASSERT_TRUE(place.remove(sync::file_name(kDev, 7)).ok());  // not there
  write_file(root / "devices" / kDev / ".corvane-1234.tmp");
  write_file(root / ".corvane-x.tmp");
  EXPECT_EQ(settle(0), 0);
  write_file(root / "devices" / kDev / "3.cvn");  // a file that no put made
  EXPECT_EQ(settle(1), 1);
}

// Two devices often sync at the same moment (each one's edit asks for a
// round a few seconds later): what the other one writes meanwhile is news.
TEST_F(Watch, AnotherProcessesChangesWakeItWhileThisOneWrites) {
  const std::string other = std::string("devices/") + kOther;
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"its device folder made, and a file renamed into place in it",
       "mkdir -p " + other + " && printf a > " + other + "/.corvane-0000000000000001.tmp && mv " + other +
           "/.corvane-0000000000000001.tmp " + other + "/1.cvn"},
      {"a file renamed into place in its device folder",
       "printf b > " + other + "/.corvane-0000000000000002.tmp && mv " + other + "/.corvane-0000000000000002.tmp " +
           other + "/2.cvn"},
      {"the manifest this process also writes, replaced",
       "printf c > .corvane-0000000000000003.tmp && mv .corvane-0000000000000003.tmp manifest.cvn"},
      {"a file written in place", "printf d > " + other + "/3.cvn"},
      {"a file removed", "rm " + other + "/1.cvn"},
  };
  sync::Folder place(root);
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ASSERT_TRUE(place.put(sync::file_name(kDev, 1), bytes).ok());
  ASSERT_TRUE(start());
  int want = 0;
  std::int64_t n = 2;
  for (const Case& c : cases) {
    // This process's puts right before and right after the other's change.
    ASSERT_TRUE(place.put(sync::file_name(kDev, n++), bytes).ok());
    ASSERT_TRUE(place.put("manifest.cvn", bytes).ok());
    another_process(root, c.script);
    ASSERT_TRUE(place.put("manifest.cvn", bytes).ok());
    ASSERT_TRUE(place.put(sync::file_name(kDev, n++), bytes).ok());
    EXPECT_EQ(settle(++want), want) << c.what;
  }
}

// A folder is watched only once its creation has been read. The moment
// between is stood in for by the call that adds the watch on "devices",
// which this process made with its first put: by then this process's own
// device folder and file are in it, and in one case another writer's too.
TEST_F(Watch, AFolderWatchedLateReportsOnlyWhatAnotherWriterPutInIt) {
  struct Case {
    const char* what;
    bool another_writer;
    int calls;
  } cases[] = {{"only this process's folder and file", false, 0}, {"another writer's folder and file too", true, 1}};
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    static std::atomic<bool> put_done;
    static const Case* now;
    static fs::path* where;
    put_done = false;
    now = &c;
    where = &root;
    sync::set_add_watch_for_testing([](int fd, const char* path, unsigned mask) {
      if (fs::path(path).filename() == "devices") {
        // Bounded: a put that never returns fails the test below anyway.
        for (int i = 0; i < 1500 && !put_done; ++i) std::this_thread::sleep_for(20ms);
        if (now->another_writer)
          another_process(*where, std::string("mkdir devices/") + kOther + " && printf x > devices/" + kOther +
                                      "/1.cvn");
      }
      return inotify_add_watch(fd, path, mask);
    });
    calls = 0;
    ASSERT_TRUE(start());
    sync::Folder place(root);
    ASSERT_TRUE(place.put(sync::file_name(kDev, 1), std::vector<std::uint8_t>{1, 2, 3}).ok());
    put_done = true;
    EXPECT_EQ(settle(c.calls), c.calls) << c.what;
    watch.stop();
    sync::set_add_watch_for_testing(nullptr);
  }
}

TEST_F(Watch, StoppedOrRestartedItCallsAsOneWatch) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(start());
  EXPECT_TRUE(watch.active());
  write_file(root / "a");
  EXPECT_EQ(settle(1), 1);
  watch.stop();
  EXPECT_FALSE(watch.active());
  write_file(root / "b");
  EXPECT_EQ(settle(1), 1);
}

TEST_F(Watch, WithoutFreeWatchesItWritesALineAndWatchesNothing) {
  struct Case {
    const char* what;
    bool devices_first;
  } cases[] = {{"the root", false}, {"a device folder", true}};
  for (const Case& c : cases) {
    static int allowed;
    allowed = c.devices_first ? 2 : 0;
    if (c.devices_first) fs::create_directories(root / "devices" / kDev);
    sync::set_add_watch_for_testing([](int fd, const char* path, unsigned mask) {
      if (allowed-- > 0) return inotify_add_watch(fd, path, mask);
      errno = ENOSPC;
      return -1;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(start()) << c.what;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("sync: ")) << c.what << ": " << err;
    EXPECT_FALSE(watch.active()) << c.what;
  }
  sync::set_add_watch_for_testing(nullptr);
  // A device folder appearing later past the limit ends the watch the same way.
  static int left;
  left = 2;
  sync::set_add_watch_for_testing([](int fd, const char* path, unsigned mask) {
    if (left-- > 0) return inotify_add_watch(fd, path, mask);
    errno = ENOSPC;
    return -1;
  });
  fs::remove_all(root / "devices");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start());
  fs::create_directories(root / "devices");
  std::this_thread::sleep_for(100ms);
  fs::create_directories(root / "devices" / kDev);
  for (int i = 0; i < 100 && watch.active(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(watch.active());
  watch.stop();
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("sync: "));
}

}  // namespace folder_watch_test
}  // namespace
