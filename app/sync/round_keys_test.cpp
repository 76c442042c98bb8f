// A round's key choice over a real folder place: `key` alone, a stale
// successor, a successor the data already uses (promoted), no key, two
// wrong keys, and a promotion the keyring refuses.
#include "app/sync/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/sync/carrier/folder.h"
#include "core/testing/store_fixture.h"

namespace {

using app::secrets::MemoryKeyring;
using app::sync::Secret;

// Seeds 1 to 6 start at 7, 14, 21, 28, 35 and 42, so the keys in these tests all differ.
Secret key_of(std::uint8_t seed) {
  Secret k(32);
  for (std::size_t i = 0; i < 32; ++i) k.data()[i] = std::uint8_t(seed * 7 + i);
  return k;
}

// Sync is turned on with real, so that is the one key that opens the data. SetUp leaves the
// keyring empty, and each test chooses what "key" and "key-next" hold.
class RunWithKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    app::secrets::use_keyring(keyring);
    app::sync::reset_upkeep_for_testing();
    folder.root = place.path();
    ASSERT_TRUE(store->sync_on(folder, "folder", place.path().string(), "Here", app::sync::account_key(real), true));
    // Read after sync_on, so it carries the stored carrier and place that run_with_keys is given.
    status = store->sync_status().value();
  }
  void TearDown() override { app::secrets::use_keyring(nullptr); }

  void hold(std::string_view account, const Secret& k) { keyring->put(kService, account, k.span()); }
  // Asks the memory keyring directly; an account with nothing stored gives an empty optional.
  std::optional<Secret> held(std::string_view account) { return keyring->value(kService, account); }

  static constexpr std::string_view kService = "svc";
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  testing_support::TempStore store;
  testing_support::TempDir place;
  corvane::sync::Folder folder;
  corvane::sync::SyncStatus status;
  Secret real = key_of(1);
};

TEST_F(RunWithKeys, TheKeyInUseRunsTheRound) {
  hold("key", real);
  auto r = app::sync::run_with_keys(kService, store.store(), folder, status);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(held("key") == real);
  EXPECT_FALSE(held("key-next"));
}

TEST_F(RunWithKeys, AStaleSuccessorIsDroppedOnceTheKeyWorks) {
  hold("key", real);
  // This key was not used for the data. It may go only because "key" has proved to work.
  hold("key-next", key_of(2));
  ASSERT_TRUE(app::sync::run_with_keys(kService, store.store(), folder, status));
  EXPECT_TRUE(held("key") == real);
  EXPECT_FALSE(held("key-next"));
}

// "key" does not open the data and "key-next" does, so the successor moves to "key" and its own
// entry is removed.
TEST_F(RunWithKeys, ASuccessorTheDataUsesIsPromoted) {
  hold("key", key_of(3));
  hold("key-next", real);
  auto r = app::sync::run_with_keys(kService, store.store(), folder, status);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(held("key") == real);
  EXPECT_FALSE(held("key-next"));
}

// The successor would open the data, yet it is not used without a "key" beside it, and it stays in
// the keyring.
TEST_F(RunWithKeys, WithoutAKeyTheRoundAsksForTheWords) {
  hold("key-next", real);
  auto r = app::sync::run_with_keys(kService, store.store(), folder, status);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "The key is missing from this computer's keyring. Enter your recovery words.");
  EXPECT_TRUE(held("key-next") == real);
}

TEST_F(RunWithKeys, TwoWrongKeysGiveTheFirstRunsErrorAndChangeNothing) {
  hold("key", key_of(4));
  // Run with the one wrong key first to learn its error, which the run with two wrong keys must
  // repeat.
  auto alone = app::sync::run_with_keys(kService, store.store(), folder, status);
  ASSERT_FALSE(alone);
  hold("key-next", key_of(5));
  auto r = app::sync::run_with_keys(kService, store.store(), folder, status);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), alone.error().text());
  EXPECT_TRUE(held("key") == key_of(4));
  EXPECT_TRUE(held("key-next") == key_of(5));
}

TEST_F(RunWithKeys, APromotionTheKeyringRefusesIsTheRoundsError) {
  hold("key", key_of(6));
  hold("key-next", real);
  // Only writes to "key" fail, so the successor can still be read and tried, and the promotion is
  // the step that breaks.
  keyring->fail_set(-25308, "key");
  auto r = app::sync::run_with_keys(kService, store.store(), folder, status);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "The keyring is locked. Unlock it and try again.");
  // Nothing is lost: the successor still waits for the next round.
  EXPECT_TRUE(held("key-next") == real);
  // With writes allowed again, the same call completes the promotion from what the keyring still
  // holds.
  keyring->fail_set(std::nullopt);
  ASSERT_TRUE(app::sync::run_with_keys(kService, store.store(), folder, status));
  EXPECT_TRUE(held("key") == real);
  EXPECT_FALSE(held("key-next"));
}

TEST_F(RunWithKeys, AKeyringThatCannotBeReadEndsTheRoundBeforeItStarts) {
  hold("key", real);
  // "key" is readable and right, but a failed read of "key-next" is an error and not the same as
  // having no successor.
  keyring->fail_get(-128, "key-next");
  auto r = app::sync::run_with_keys(kService, store.store(), folder, status);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Corvane was not allowed to open the keyring.");
}

}  // namespace
