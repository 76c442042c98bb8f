// Under the usual umask 022 the user's planner is still the user's alone:
// its folder is 0700, the database, its log and every backup and export
// file 0600, and an older file left readable by everyone loses that.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/base/export.h"
#include "core/store/private_files.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvScope;
using testing_support::TempDir;
using testing_support::write_file;

// Sets the process umask for the scope.
class UmaskScope {
 public:
  // umask() sets the new mask and returns the former one in a single call. The mask belongs to the
  // whole process, so without the destructor it would leak into later tests.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

// Keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, which the 04755
// case needs. The value for a missing file lies outside 07777, so a file that was never made fails
// the comparison instead of passing by chance.
mode_t mode_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 01000000;  // none: never a mode
  return st.st_mode & 07777;
}

// One committed write, so that SQLite makes its "-wal" and "-shm".
void write_once(store::Store& s) {
  // The ASSERT below leaves only this helper when it fails. The calling test goes on, and its mode
  // checks then report any missing files.
  auto set = s.set_setting("probe", "1");
  ASSERT_TRUE(set.ok()) << set.error().text();
}

TEST(PrivateFiles, ANewDataFolderAndDatabaseAreTheUsersAlone) {
  UmaskScope mask(022);
  TempDir dir;
  // With no database path set, the store goes to its default place under the data folder. That
  // folder is named but not made, so opening the store has to create both levels.
  EnvScope db("CORVANE_DB", std::nullopt), data("XDG_DATA_HOME", (dir / "data").string());
  auto s = testing_support::open_default_store();
  ASSERT_TRUE(s.ok()) << s.error().text();
  write_once(*s);
  const fs::path folder = dir / "data" / CORVANE_GROUP;
  EXPECT_EQ(mode_of(folder), 0700u);
  // XDG_DATA_HOME itself did not exist either, and we made it.
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
  // Checked while `s` is still open, because SQLite normally removes the "-wal" and "-shm" files
  // when the last connection closes.
  for (const char* name : {"corvane.sqlite", "corvane.sqlite-wal", "corvane.sqlite-shm"})
    EXPECT_EQ(mode_of(folder / name), 0600u) << name;
}

TEST(PrivateFiles, AnOlderReadableDataFolderAndDatabaseAreTightenedNeverLoosened) {
  UmaskScope mask(022);
  struct Case {
    mode_t before, after;
  };
  // The mode after is the mode before without its group and other bits: 0640 becomes 0600, while
  // 0700 keeps the owner's execute bit and is not reset to 0600.
  const Case cases[] = {
      {0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600}, {0600, 0600}, {0700, 0700},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EnvScope db("CORVANE_DB", std::nullopt), data("XDG_DATA_HOME", dir.path().string());
    const fs::path folder = dir / CORVANE_GROUP;
    {
      // As an older release left it.
      auto s = testing_support::open_default_store();
      ASSERT_TRUE(s.ok()) << s.error().text();
      // The store closes at the end of this block, so the modes are changed with no connection
      // open and the next open meets them as found.
      write_once(*s);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const char* name : {"corvane.sqlite", "corvane.sqlite-wal", "corvane.sqlite-shm"}) {
      // Closing the store normally removes the log files, so empty ones are put in their place to
      // have something to tighten. SQLite accepts an empty "-wal".
      if (!fs::exists(folder / name)) write_file(folder / name, "");
      ASSERT_EQ(::chmod((folder / name).c_str(), c.before), 0);
    }
    auto s = testing_support::open_default_store();
    ASSERT_TRUE(s.ok()) << s.error().text();
    write_once(*s);
    EXPECT_EQ(mode_of(folder), 0700u) << std::oct << c.before;
    for (const char* name : {"corvane.sqlite", "corvane.sqlite-wal", "corvane.sqlite-shm"})
      EXPECT_EQ(mode_of(folder / name), c.after) << name << " " << std::oct << c.before;
  }
}

TEST(PrivateFiles, AFolderCorvaneDbNamesKeepsItsModeAndFoldersMadeForItArePrivate) {
  UmaskScope mask(022);
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  {
    // The inner block closes the store and ends this setting before the second half names another
    // path.
    EnvScope db("CORVANE_DB", (dir / "corvane.sqlite").string());
    auto s = testing_support::open_default_store();
    ASSERT_TRUE(s.ok()) << s.error().text();
    write_once(*s);
    // The folder was there before and was only named by the setting, so it keeps 0755. The default
    // data folder in the test above is tightened instead.
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    EXPECT_EQ(mode_of(dir / "corvane.sqlite"), 0600u);
    EXPECT_EQ(mode_of(dir / "corvane.sqlite-wal"), 0600u);
  }

  // Neither "a" nor "b" exists, so both have to be made. Checking each one catches a version that
  // makes only the innermost folder private.
  EnvScope db("CORVANE_DB", (dir / "a" / "b" / "corvane.sqlite").string());
  auto s = testing_support::open_default_store();
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "corvane.sqlite"), 0600u);
}

TEST(PrivateFiles, BackupsAreTheUsersAloneAndOlderOnesAreTightened) {
  UmaskScope mask(022);
  TempDir dir;
  EnvScope db("CORVANE_DB", (dir / "corvane.sqlite").string());
  auto s = testing_support::open_default_store();
  ASSERT_TRUE(s.ok()) << s.error().text();
  write_once(*s);
  const fs::path backups = dir / "Backups";
  ASSERT_TRUE(fs::create_directory(backups));
  ASSERT_EQ(::chmod(backups.c_str(), 0755), 0);
  // An earlier backup with everyone's read bit set; writing a new backup has to tighten this one
  // too.
  const fs::path old = backups / "corvane-20200101-000000-000.sqlite";
  write_file(old, "");
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);

  auto made = store::write_backup(dir / "corvane.sqlite");
  ASSERT_TRUE(made.ok()) << made.error().text();
  // A call can succeed and still give no path, so both levels are checked before `**made` is read.
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ(mode_of(**made), 0600u);
  // This folder existed with 0755 and is tightened all the same, unlike the folder that holds the
  // database.
  EXPECT_EQ(mode_of(backups), 0700u);
  EXPECT_EQ(mode_of(old), 0600u);
}

TEST(PrivateFiles, ABackupFolderMadeAnewIsPrivate) {
  UmaskScope mask(022);
  TempDir dir;
  EnvScope db("CORVANE_DB", (dir / "corvane.sqlite").string());
  auto s = testing_support::open_default_store();
  ASSERT_TRUE(s.ok()) << s.error().text();
  // No "Backups" folder is made beforehand, so write_backup has to create it, and with the right
  // mode.
  auto made = store::write_backup(dir / "corvane.sqlite");
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(mode_of(dir / "Backups"), 0700u);
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ(mode_of(**made), 0600u);
}

TEST(PrivateFiles, AnExportIsPrivateAndTheChosenFolderKeepsItsMode) {
  UmaskScope mask(022);
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Gives back the path of the new folder inside the chosen one. Only that folder and its files
  // must be private; the chosen one belongs to the user.
  auto out = export_::write_folder(dir.path(), "Corvane Export",
                                   {{"2026-03-10.md", "- [ ] Call Anna\n"}, {"corvane.json", "{}"}});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(mode_of(dir.path()), 0755u);
  EXPECT_EQ(mode_of(*out), 0700u);
  for (const auto& f : fs::directory_iterator(*out)) EXPECT_EQ(mode_of(f.path()), 0600u) << f.path();
}

TEST(PrivateFiles, AFileOfAnotherModeLosesOnlyGroupAndOtherBits) {
  TempDir dir;
  const fs::path file = dir / "f";
  write_file(file, "x");
  // The expected mode is `before & 07700`: 0755 gives 0700, and 04755 gives 04700 with the
  // set-user-ID bit kept. 0400 and 0000 stay as they are, which shows that no owner bit is ever
  // added. No umask is set here because chmod ignores it.
  for (mode_t before : {0777u, 0755u, 0644u, 0400u, 0000u, 04755u}) {
    ASSERT_EQ(::chmod(file.c_str(), before), 0);
    store::tighten(file);
    EXPECT_EQ(mode_of(file), before & 07700) << std::oct << before;
  }
  store::tighten(dir / "missing");  // nothing to do, and no failure
}

}  // namespace
