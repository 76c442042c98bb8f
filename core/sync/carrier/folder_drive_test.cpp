// A folder place on a drive that is pulled out while the carrier is in use:
// a bind mount in a private mount namespace stands for the drive, and a
// lazy unmount pulls it out, as the desktop does when a stick is yanked.
// What must hold: the call (and so the round) that outlives the drive
// fails with the missing-folder sentence, nothing lands in the bare mount
// point, and the next round says the folder is missing.
//
// Needs root for the mount namespace; skipped with the reason elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/round.h"
#include "core/sync/state/status.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"
#include "core/testing/drive.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
namespace sync = corvane::sync;
using testing_support::TempDir;
using testing_support::TempStore;

constexpr const char* kDev = "0123456789abcdef";

sync::Bytes bytes(std::string_view s) { return sync::Bytes(s.begin(), s.end()); }

// Every name under a folder (an empty text for an empty folder).
std::string names_under(const fs::path& root) {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out += fs::relative(it->path(), root).string() + "\n";
  return out;
}

using testing_support::Drive;
using testing_support::private_mounts;

#define NEED_MOUNTS()                                             \
  do {                                                            \
    if (auto why = private_mounts(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// The one place the drive pulls itself out from: in the middle of a put,
// once the file's folder is open and its bytes are written.
Drive* g_drive = nullptr;
int pull_then_flush(int fd) {
  if (g_drive) {
    g_drive->pull_out();
    g_drive = nullptr;
  }
  return ::fsync(fd);
}

struct Pulled {
  std::function<void()> reset = [] { sync::set_flush_for_testing(nullptr); };
  ~Pulled() {
    g_drive = nullptr;
    reset();
  }
};

struct RootCase {
  const char* name;
  const char* below;  // the place inside the mount point; "" for the mount point itself
};

class DriveRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(DriveRoot, EveryCallAfterThePullFailsAndTouchesNothing) {
  NEED_MOUNTS();
  Drive drive;
  ASSERT_TRUE(drive.mounted) << std::strerror(errno);
  const fs::path root = drive.mount_point / GetParam().below;
  fs::create_directories(root);
  sync::Folder place(root);
  ASSERT_TRUE(place.hold().ok());
  const std::string file = std::string("devices/") + kDev + "/3.cvn";
  ASSERT_TRUE(place.put("manifest.cvn", bytes("m")).ok());
  ASSERT_TRUE(place.put(file, bytes("one")).ok());

  drive.pull_out();
  ASSERT_FALSE(drive.mounted);
  const std::string missing = sync::folder_missing_text();
  auto put = place.put(file, bytes("two"));
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().text(), missing);
  auto listed = place.list();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().text(), missing);
  auto got = place.get("manifest.cvn");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), missing);
  auto removed = place.remove(file);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().text(), missing);
  // The bare mount point is as it was before the drive came in.
  EXPECT_EQ(names_under(drive.mount_point), "");
  // And what the stick holds is what was put while it was in.
  EXPECT_EQ(testing_support::read_file(drive.stick / GetParam().below / file), "one");
  // Held again after the pull, there is no place to hold.
  sync::Folder again(root);
  auto held = again.hold();
  if (std::string(GetParam().below).empty()) {
    // The bare mount point is a folder, only another one.
    ASSERT_TRUE(held.ok());
  } else {
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error().text(), missing);
  }
}

TEST_P(DriveRoot, APutThatOutlivesTheDriveFails) {
  NEED_MOUNTS();
  Drive drive;
  ASSERT_TRUE(drive.mounted) << std::strerror(errno);
  const fs::path root = drive.mount_point / GetParam().below;
  fs::create_directories(root);
  sync::Folder place(root);
  ASSERT_TRUE(place.hold().ok());
  Pulled pulled;
  g_drive = &drive;
  sync::set_flush_for_testing(pull_then_flush);
  auto put = place.put(std::string("devices/") + kDev + "/1.cvn", bytes("sealed"));
  ASSERT_FALSE(drive.mounted);
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().text(), sync::folder_missing_text());
  EXPECT_EQ(names_under(drive.mount_point), "");
}

INSTANTIATE_TEST_SUITE_P(Roots, DriveRoot,
                         ::testing::Values(RootCase{"MountPoint", ""}, RootCase{"FolderOnTheDrive", "Corvane"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrivePlace, AnUnheldFolderStillMakesItsRoot) {
  TempDir dir;
  sync::Folder place(dir.path() / "new" / "place");
  ASSERT_TRUE(place.put("manifest.cvn", bytes("m")).ok());
  EXPECT_EQ(testing_support::read_file(dir.path() / "new" / "place" / "manifest.cvn"), "m");
}

TEST(DrivePlace, AHeldFolderNeverMakesItsRootAgain) {
  TempDir dir;
  const fs::path root = dir.path() / "place";
  fs::create_directories(root);
  sync::Folder place(root);
  ASSERT_TRUE(place.hold().ok());
  fs::remove_all(root);
  auto put = place.put("manifest.cvn", bytes("m"));
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().text(), sync::folder_missing_text());
  EXPECT_FALSE(fs::exists(root));
  for (const char* name : {"manifest.cvn", "account.key"}) {
    auto got = place.get(name);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), sync::folder_missing_text());
  }
  EXPECT_FALSE(place.list().ok());
  EXPECT_FALSE(fs::exists(root));
}

TEST(DrivePlace, HoldingNoFolderFails) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  for (const fs::path& root : {dir.path() / "absent", dir.path() / "file"}) {
    sync::Folder place(root);
    auto held = place.hold();
    ASSERT_FALSE(held.ok()) << root;
    EXPECT_EQ(held.error().text(), sync::folder_missing_text());
  }
}

// A whole round on the drive, pulled out while the round writes its file.
TEST(DriveRound, ARoundWhoseDriveGoesFailsAndTheNextSaysTheFolderIsMissing) {
  NEED_MOUNTS();
  Drive drive;
  ASSERT_TRUE(drive.mounted) << std::strerror(errno);
  const fs::path root = drive.mount_point / "Corvane";
  const std::array<std::uint8_t, 32> key = testing_support::account_key(1);
  TempStore s;
  {
    sync::Folder place(root);
    auto on = s->sync_on(place, "folder", root.string(), "Laptop", key, true);
    ASSERT_TRUE(on.ok()) << on.error().text();
  }
  {
    sync::Folder place(root);
    ASSERT_TRUE(place.hold().ok());
    auto first = s->sync_run(place, key);
    ASSERT_TRUE(first.ok()) << first.error().text();
  }
  ASSERT_TRUE(s->add_task("2026-03-02", "Written while the stick goes", {}).ok());
  {
    sync::Folder place(root);
    ASSERT_TRUE(place.hold().ok());
    Pulled pulled;
    g_drive = &drive;
    sync::set_flush_for_testing(pull_then_flush);
    auto cut = s->sync_run(place, key);
    ASSERT_FALSE(drive.mounted);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().text(), sync::folder_missing_text());
  }
  EXPECT_EQ(names_under(drive.mount_point), "");
  auto status = s->sync_status();
  ASSERT_TRUE(status.ok());
  EXPECT_GT(status->waiting_out, 0);
  // The next round, with the stick still out, finds no place to hold.
  sync::Folder next(root);
  auto held = next.hold();
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().text(), sync::folder_missing_text());
  EXPECT_EQ(names_under(drive.mount_point), "");
}

}  // namespace
