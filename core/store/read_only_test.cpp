// Opening the database only to read it: nothing created, nothing changed,
// and only a file at this build's schema version.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/l10n.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TempStore;

// Also the text handed to l10n::fill for the translated refusal, so it must match the store's
// English sentence word for word.
constexpr const char* kRefusal = "This database has not been opened by this version of Corvane yet.";

TEST(OpenReadOnly, RefusesAnyOtherSchemaVersion) {
  struct Case {
    int version;
    bool opens;
  };
  // 15 is the one version that opens. Its neighbours 14 and 16 and the unset value 0 are refused,
  // so neither an older nor a newer file gets through.
  for (const Case c : {Case{14, false}, Case{15, true}, Case{16, false}, Case{0, false}}) {
    TempStore t;
    ASSERT_TRUE(t.db().exec("PRAGMA user_version = " + std::to_string(c.version)));
    auto ro = store::Store::open_read_only(t.path());
    EXPECT_EQ(bool(ro), c.opens) << c.version;
    if (!ro) {
      EXPECT_EQ(ro.error().text(), kRefusal) << c.version;
    }
  }
}

TEST(OpenReadOnly, TheRefusalIsInTheProcessLanguage) {
  TempStore t;
  ASSERT_TRUE(t.db().exec("PRAGMA user_version = 14"));
  testing_support::LangScope polish(l10n::Lang::Polish);
  auto ro = store::Store::open_read_only(t.path());
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().text(), l10n::fill(kRefusal));
  // Without this check the test would also pass if l10n::fill gave the English sentence back
  // unchanged.
  EXPECT_NE(ro.error().text(), kRefusal);
}

TEST(OpenReadOnly, AMissingFileIsRefusedAndNotMade) {
  TempDir dir;
  // A file missing from an existing folder, a file in a missing folder, and an empty path.
  for (const fs::path& path : {dir / "corvane.sqlite", dir / "missing" / "corvane.sqlite", fs::path()}) {
    EXPECT_FALSE(store::Store::open_read_only(path)) << path;
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  // Rules out side files and the missing folder as well, which the checks by path above do not
  // cover.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OpenReadOnly, ReadsButCannotWrite) {
  TempStore t;
  ASSERT_TRUE(t->add_task("2026-03-10", "Read me", {}));
  auto ro = store::Store::open_read_only(t.path());
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro->notify());
  auto day = ro->day("2026-03-10");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->body, "- [ ] Read me\n");
  EXPECT_FALSE(ro->add_task("2026-03-10", "Not me", {}));
  EXPECT_FALSE(ro->set_setting("tracking", "off"));
  // Read through the first, writable store, to show that the refused task did not reach the file.
  auto again = t->day("2026-03-10");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "- [ ] Read me\n");
}

// SQLite needs the -wal and -shm files beside a database in write-ahead
// mode to read it; a file copied without them must still be readable.
TEST(OpenReadOnly, ReadsAWalDatabaseWithoutItsSideFiles) {
  TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  {
    auto s = testing_support::open_quiet(path);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->add_task("2026-03-10", "Kept", {}));
  }  // the last connection checkpoints and removes the side files
  // fs::remove returns false for a file that is already gone, so these lines work either way.
  fs::remove(dir / "corvane.sqlite-wal");
  fs::remove(dir / "corvane.sqlite-shm");
  const std::string before = read_file(path);
  {
    auto ro = store::Store::open_read_only(path);
    ASSERT_TRUE(ro) << ro.error().text();
    auto day = ro->day("2026-03-10");
    ASSERT_TRUE(day) << day.error().text();
    EXPECT_EQ(day->body, "- [ ] Kept\n");
  }
  // Compared byte for byte after the reading store has closed, so a change made on closing would
  // show as well.
  EXPECT_EQ(read_file(path), before);
}

}  // namespace
