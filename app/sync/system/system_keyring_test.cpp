// The sync secrets through the Secret Service (gnome-keyring beside the
// test, scripts/with-keyring): keys of every length, the demo service, the
// sentences of a locked collection and of no service, and no file ever
// holding a key instead.
#include "app/sync/system/system_keyring.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/sync/keys.h"
#include "core/testing/support.h"
#include "shim/testing/lock_keyring.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvScope;

// Builds n recognisable bytes: every fifth one, beginning with the first, is NUL and the others
// are first + i * 13 modulo 256. With the default, they start 00, D2, DF, EC, F9, 00 in hex. The
// NULs would expose a store that handles a key as a C string.
std::vector<std::uint8_t> canary(std::size_t n, std::uint8_t first = 0xC5) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i % 5 == 0 ? 0 : first + i * 13);
  return b;
}

// Whether any file below `root` holds `needle` (the key's bytes as they are).
bool some_file_holds(const fs::path& root, const std::vector<std::uint8_t>& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // char may be signed: a file byte of 0xD2 would then read as -46 and never equal the needle's
    // 210 without the cast.
    if (std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(),
                    [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }) != bytes.end()) {
      return true;
    }
  }
  return false;
}

class SystemKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test's body from running, so without CORVANE_KEYRING no test of this
    // fixture writes an item. TearDown runs all the same.
    if (!std::getenv("CORVANE_KEYRING")) GTEST_SKIP() << "runs beside a keyring of its own";
    app::secrets::use_keyring(app::secrets::system_keyring());
  }
  void TearDown() override { app::secrets::use_keyring(nullptr); }
};

TEST_F(SystemKeyring, KeysOfEveryLengthComeBackAsTheyWereOrAskForTheWords) {
  EnvScope db("CORVANE_DB", std::nullopt);
  const std::string service = app::secrets::sync_service();
  for (std::size_t n : {31u, 32u, 33u}) {
    SCOPED_TRACE(n);
    auto bytes = canary(n);  // holds NUL bytes
    ASSERT_TRUE(app::secrets::set(service, "key", bytes));
    auto key = app::sync::read_key(service, false);
    // Storing accepts all three lengths; the length is judged on reading, where 31 and 33 bytes
    // give an error with a text, not an absent key.
    if (n != 32) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().text(), "The key in the keyring can't be read. Enter your recovery words.");
      continue;
    }
    // Two checks in one: the call succeeded, and the optional inside it holds a key.
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(std::vector<std::uint8_t>((*key)->data(), (*key)->data() + 32), bytes);
  }
  // The last pass left a 33-byte item, so exists answers for the item's presence and not for
  // whether it can be read as a key.
  EXPECT_TRUE(app::secrets::exists(service, "key"));
  // A null key deletes the item. Reading afterwards succeeds with an empty optional, which callers
  // must tell apart from an error.
  ASSERT_TRUE(app::sync::write_key(service, false, nullptr));
  EXPECT_FALSE(app::secrets::exists(service, "key"));
  auto none = app::sync::read_key(service, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(app::sync::write_key(service, true, nullptr));  // nothing to delete
}

TEST_F(SystemKeyring, AProgramOnItsOwnDatabaseKeepsItsOwnItems) {
  // The two patterns differ in each byte that isn't NUL (14 against 15 at index 1), so a mix-up
  // between the services shows in the comparison at the end.
  std::vector<std::uint8_t> ordinary = canary(32, 1), demo = canary(32, 2);
  {
    EnvScope db("CORVANE_DB", std::nullopt);
    // sync_service() is asked again at each use and not kept in a variable, because its answer
    // changes with CORVANE_DB from block to block.
    ASSERT_TRUE(app::secrets::set(app::secrets::sync_service(), "key", ordinary));
  }
  {
    EnvScope db("CORVANE_DB", "");
    EXPECT_EQ(app::secrets::sync_service(), CORVANE_GROUP ".sync.demo");
    EXPECT_FALSE(app::secrets::exists(app::secrets::sync_service(), "key"));
    ASSERT_TRUE(app::secrets::set(app::secrets::sync_service(), "key", demo));
  }
  EnvScope db("CORVANE_DB", std::nullopt);
  auto key = app::sync::read_key(app::secrets::sync_service(), false);
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(std::vector<std::uint8_t>((*key)->data(), (*key)->data() + 32), ordinary);
}

TEST_F(SystemKeyring, ALockedCollectionIsRefusedAndNeverReplacedByAFile) {
  // Nothing below unlocks the collection again, so whatever used the same keyring afterwards would
  // be refused too.
  if (!std::getenv("CORVANE_LOCKING")) GTEST_SKIP() << "runs in a keyring of its own";
  const std::string service = app::secrets::sync_service();
  auto before = canary(32, 7), after = canary(32, 9);
  ASSERT_TRUE(app::secrets::set(service, "key", before));
  shim_testing::lock_default_collection();
  const std::string locked = "The keyring is locked. Unlock it and try again.";
  auto read = app::sync::read_key(service, false);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), locked);
  auto written = app::secrets::set(service, "key-next", after);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), locked);
  // The item was stored before the lock, yet exists says false: a false from it doesn't prove that
  // the item is missing.
  EXPECT_FALSE(app::secrets::exists(service, "key"));
  {
    testing_support::LangScope de(l10n::Lang::German);
    EXPECT_EQ(app::secrets::remove(service, "key").error().text(),
              "Der Schlüsselbund ist gesperrt. Entsperre ihn und versuch es noch einmal.");
  }
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  // `after` was handed over only while the collection was locked, so a file with its bytes could
  // come only from a fallback to disk. `before` was stored properly and says nothing about that.
  EXPECT_FALSE(some_file_holds(home, after));
}

// Stands outside the fixture, whose SetUp would skip it without CORVANE_KEYRING, and therefore
// chooses the system keyring itself.
TEST(NoSecretService, EveryCallSaysNoKeyringRuns) {
  if (!std::getenv("CORVANE_NO_BUS")) GTEST_SKIP() << "runs with a session bus that is not there";
  app::secrets::use_keyring(app::secrets::system_keyring());
  auto got = app::sync::read_key(app::secrets::sync_service(), false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "No keyring is running, so Corvane can't keep the sync key.");
  EXPECT_FALSE(app::secrets::set(app::secrets::sync_service(), "key", canary(32)));
  app::secrets::use_keyring(nullptr);
}

}  // namespace
