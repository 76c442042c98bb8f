// The folder watch: another writer's files wake it once per gathering,
// in the root, in "devices" and in device folders that appear later; this
// process's own writes and temporary files never do; without free watches
// it writes a "sync: " line and watches nothing.
#include "core/sync/carrier/folder_watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "core/sync/carrier/folder.h"
#include "core/testing/support.h"

namespace {

namespace sync = corvane::sync;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDev = "0123456789abcdef";

void write_file(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("corvane-watch-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // Long enough that a loaded machine does not split one gathering or
    // read an own write's events only after the quiet time.
    watch.latency = 300ms;
    watch.quiet = 1500ms;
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

TEST_F(Watch, OwnWritesAndTemporaryFilesWakeNothing) {
  ASSERT_TRUE(start());
  sync::Folder place(root);
  {
    sync::OwnWrites own;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(place.put(sync::file_name(kDev, 1), bytes).ok());
    ASSERT_TRUE(place.put("manifest.cvn", bytes).ok());
  }
  write_file(root / "devices" / kDev / "2.cvn");  // still within the quiet time
  EXPECT_EQ(settle(0), 0);
  std::this_thread::sleep_for(1000ms);
  write_file(root / "devices" / kDev / ".corvane-1234.tmp");
  write_file(root / ".corvane-x.tmp");
  EXPECT_EQ(settle(0), 0);
  write_file(root / "devices" / kDev / "3.cvn");  // another device, later
  EXPECT_EQ(settle(1), 1);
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

}  // namespace
