// The settings jobs that work on the place sync is on (a reset, deleting the
// cloud copy, taking the words again while on) over a folder on a drive
// that is pulled out once the job has found its place: a bind mount in a
// private mount namespace stands for the drive, a lazy unmount pulls it
// out. What must hold: the job fails with the missing-folder sentence,
// nothing lands in the bare mount point, the drive keeps what it held and
// sync stays on.
//
// Needs root for the mount namespace; skipped with the reason elsewhere.
#include "app/sync/settings_jobs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/sync/commands.h"
#include "app/sync/keyring.h"
#include "app/testing/commands.h"
#include "app/testing/device_calls.h"
#include "core/sync/carrier/folder.h"
#include "core/testing/drive.h"
#include "core/testing/support.h"

namespace {
namespace settings_drive_test {

namespace fs = std::filesystem;
using app::secrets::MemoryKeyring;
using nlohmann::json;

struct Device : app::testing::DeviceCalls<Device> {
  Device() { app::register_sync_commands(t.table); }
  app::Answer run(const std::string& name, json args = json::object()) {
    app::secrets::use_keyring(keyring);
    return t.run(name, std::move(args));
  }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  app::testing::Commands t;
};

// Every name under a folder, and the bytes of its files.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[e.path().lexically_relative(root).string()] =
        e.is_regular_file() ? testing_support::read_file(e.path()) : std::string("(folder)");
  return out;
}

using testing_support::Drive;
using testing_support::private_mounts;

struct JobCase {
  const char* name;
  const char* below;  // the place inside the mount point; "" for the mount point itself
  const char* job;    // "sync_reset", "sync_delete_cloud" or "sync_join"
};

class PulledDuringAJob : public ::testing::TestWithParam<JobCase> {
 protected:
  void TearDown() override {
    app::sync::set_carrier_wrap_for_testing(nullptr);
    app::secrets::use_keyring(nullptr);
  }
};

TEST_P(PulledDuringAJob, FailsSayingTheFolderIsMissingAndWritesNothing) {
  if (auto why = private_mounts(); !why.empty()) GTEST_SKIP() << why;
  Drive drive;
  ASSERT_TRUE(drive.mounted) << std::strerror(errno);
  const fs::path root = drive.mount_point / GetParam().below;
  Device d;
  const std::string words = d.words("sync_new_words");
  ASSERT_EQ(d.view("sync_create", {{"carrier", "folder"}, {"place", root.string()}, {"words", words}})["on"], true);
  const auto held = tree(drive.stick);
  ASSERT_FALSE(held.empty());

  json args = json::object();
  const std::string job = GetParam().job;
  if (job == "sync_reset") args["words"] = d.words("sync_reset_words");
  if (job == "sync_join") args = {{"carrier", "folder"}, {"place", root.string()}, {"words", words}};
  // The drive goes once the job has its carrier, before its first call.
  app::sync::set_carrier_wrap_for_testing([&](std::unique_ptr<corvane::sync::Carrier> c) {
    drive.pull_out();
    return c;
  });
  auto answer = d.run(job, args);
  ASSERT_FALSE(drive.mounted);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, corvane::sync::folder_missing_text());
  // The bare mount point is as it was before the drive came in, and the
  // drive holds what it held.
  EXPECT_TRUE(tree(drive.mount_point).empty());
  EXPECT_EQ(tree(drive.stick), held);
  app::sync::set_carrier_wrap_for_testing(nullptr);
  EXPECT_EQ(d.view("sync_status")["on"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PulledDuringAJob,
    ::testing::Values(JobCase{"ResetOnTheMountPoint", "", "sync_reset"},
                      JobCase{"ResetInAFolderOnTheDrive", "Corvane", "sync_reset"},
                      JobCase{"DeleteOnTheMountPoint", "", "sync_delete_cloud"},
                      JobCase{"DeleteInAFolderOnTheDrive", "Corvane", "sync_delete_cloud"},
                      JobCase{"WordsAgainOnTheMountPoint", "", "sync_join"},
                      JobCase{"WordsAgainInAFolderOnTheDrive", "Corvane", "sync_join"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a drive: the place sync is on, gone before the job, is missing;
// it is not made again.
TEST(SettingsPlace, AJobOnAPlaceThatIsGoneSaysSoAndMakesNothing) {
  testing_support::TempDir dir;
  const fs::path root = dir.path() / "sync";
  Device d;
  const std::string words = d.words("sync_new_words");
  ASSERT_EQ(d.view("sync_create", {{"carrier", "folder"}, {"place", root.string()}, {"words", words}})["on"], true);
  fs::remove_all(root);
  for (const char* job : {"sync_reset", "sync_delete_cloud"}) {
    json args = json::object();
    if (std::string(job) == "sync_reset") args["words"] = d.words("sync_reset_words");
    auto answer = d.run(job, args);
    EXPECT_FALSE(answer.ok) << job;
    EXPECT_EQ(answer.text, corvane::sync::folder_missing_text()) << job;
    EXPECT_FALSE(fs::exists(root)) << job;
  }
  EXPECT_EQ(d.view("sync_status")["on"], true);
  app::secrets::use_keyring(nullptr);
}

}  // namespace settings_drive_test
}  // namespace
