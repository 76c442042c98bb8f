// The keyring layer over an in-memory keyring that injects each status.
#include "app/sync/keyring.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/sync/keys.h"
#include "core/testing/support.h"

namespace {

using app::secrets::MemoryKeyring;
using testing_support::EnvScope;
using testing_support::LangScope;

// Counts up from `first` and wraps at 256: bytes(32) holds 1 to 32, and bytes(16384, 0) repeats 0
// to 255 sixty-four times.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(first + i);
  return b;
}

// Each test gets a fresh MemoryKeyring, shared with the process so that the test can inject
// failures and look at items directly. TearDown puts back the keyring that answers kNoService, so
// no items leak into the next test.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override { app::secrets::use_keyring(keyring); }
  void TearDown() override { app::secrets::use_keyring(nullptr); }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
};

// Runs every status through get, set and remove and expects the same sentence from all three,
// since they share keyring_error. The statuses -26275, -1 and -4 have no sentence of their own and
// must show their number.
TEST_F(Keyring, EveryStatusBecomesItsSentenceInEachLanguage) {
  struct Case {
    std::int32_t status;
    l10n::Lang lang;
    const char* text;
  };
  const Case cases[] = {
      {-25308, l10n::Lang::English, "The keyring is locked. Unlock it and try again."},
      {-25293, l10n::Lang::English, "The keyring is locked. Unlock it and try again."},
      {-128, l10n::Lang::English, "Corvane was not allowed to open the keyring."},
      {-25291, l10n::Lang::English, "No keyring is running, so Corvane can't keep the sync key."},
      {-25307, l10n::Lang::English,
       "The keyring has no default collection to keep the sync key in, and none could be made. Make one in your "
       "keyring app (such as Passwords and Keys) and set it as the default, then try again."},
      {-26275, l10n::Lang::English, "The keyring refused (error -26275)."},
      {-1, l10n::Lang::English, "The keyring refused (error -1)."},
      {-25308, l10n::Lang::Polish, "Baza kluczy jest zablokowana. Odblokuj ją i spróbuj ponownie."},
      {-128, l10n::Lang::German, "Corvane durfte den Schlüsselbund nicht öffnen."},
      {-25291, l10n::Lang::German,
       "Es läuft kein Schlüsselbund, deshalb kann Corvane den Synchronisierungsschlüssel nicht aufbewahren."},
      {-4, l10n::Lang::Polish, "Baza kluczy odmówiła (błąd -4)."},
  };
  // The item is there from the start, so the false from exists() in the loop comes from the
  // injected status and not from a missing item.
  keyring->put(app::secrets::sync_service(), "key", bytes(32));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LangScope lang(c.lang);
    keyring->fail(c.status);
    auto got = app::secrets::get(app::secrets::sync_service(), "key");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.text);
    auto set = app::secrets::set(app::secrets::sync_service(), "key", bytes(32));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text(), c.text);
    auto removed = app::secrets::remove(app::secrets::sync_service(), "key");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), c.text);
    // Existence never fails: a refusal reads as "not there".
    EXPECT_FALSE(app::secrets::exists(app::secrets::sync_service(), "key"));
  }
  // With the failure lifted the item is found again, which shows that the refused remove calls
  // deleted nothing.
  keyring->fail(std::nullopt);
  EXPECT_TRUE(app::secrets::exists(app::secrets::sync_service(), "key"));
}

// The keyring answers kNoItem to all three calls, and none of them may turn it into an error: get
// succeeds with an empty optional, and remove succeeds.
TEST_F(Keyring, AbsentItemsReadAsNothingAndDeleteAsSuccess) {
  auto got = app::secrets::get("svc", "key");
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(app::secrets::remove("svc", "key"));
  EXPECT_FALSE(app::secrets::exists("svc", "key"));
}

TEST_F(Keyring, ValuesComeBackWholeUpToTheLimit) {
  // Covers both ends of the allowed range; a stored value of length 0 must come back as an empty
  // value, not as a missing item.
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(32), app::secrets::kMaxValue}) {
    SCOPED_TRACE(n);
    auto v = bytes(n, 0);  // holds NUL bytes
    ASSERT_TRUE(app::secrets::set("svc", "item", v));
    auto got = app::secrets::get("svc", "item");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(std::vector<std::uint8_t>((*got)->data(), (*got)->data() + (*got)->size()), v);
  }
  // One byte over the limit: set accepts 16385 bytes because MemoryKeyring has no limit of its
  // own, then get offers room for 16384 and receives kWontFit, shown as -26275.
  ASSERT_TRUE(app::secrets::set("svc", "item", bytes(app::secrets::kMaxValue + 1)));
  auto got = app::secrets::get("svc", "item");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "The keyring refused (error -26275).");
}

TEST_F(Keyring, NamesHoldingANulByteReachNoItem) {
  keyring->put("svc", "key", bytes(32));
  // The explicit length 5 keeps the NUL and the x; without it the string would end at "svc" and
  // name the item that exists.
  std::string cut("svc\0x", 5);
  EXPECT_FALSE(app::secrets::get(cut, "key"));
  EXPECT_FALSE(app::secrets::exists(cut, "key"));
  EXPECT_FALSE(app::secrets::set(cut, "key", bytes(32)));
  // put() is not counted, so 0 proves that the three calls were refused before they reached the
  // keyring.
  EXPECT_EQ(keyring->calls(), 0);
}

// Each setting has its own block, so one EnvScope ends before the next begins. The service name is
// computed at each call, so the change shows at once.
TEST_F(Keyring, TheServiceTakesItsDemoNameWheneverTheDatabaseIsNamed) {
  {
    EnvScope db("CORVANE_DB", std::nullopt);
    EXPECT_EQ(app::secrets::sync_service(), CORVANE_GROUP ".sync");
  }
  {
    EnvScope db("CORVANE_DB", "");
    EXPECT_EQ(app::secrets::sync_service(), CORVANE_GROUP ".sync.demo");
  }
  {
    EnvScope db("CORVANE_DB", "/tmp/other.sqlite");
    EXPECT_EQ(app::secrets::sync_service(), CORVANE_GROUP ".sync.demo");
  }
}

// Only the length decides: 31 and 33 bytes are refused, while 32 bytes pass even when the first
// one is zero. An item of length 0 is an unreadable key, not an absent one, so it too asks for the
// words.
TEST_F(Keyring, KeysOfAnyOtherLengthAskForTheWords) {
  struct Case {
    std::size_t n;
    bool nul;
    bool ok;
  };
  for (Case c : {Case{31, false, false}, Case{32, false, true}, Case{33, false, false}, Case{32, true, true},
                 Case{0, false, false}}) {
    SCOPED_TRACE(c.n);
    auto v = bytes(c.n, c.nul ? 0 : 1);
    // Overwrites the same item for each case, so every read sees only the length under test.
    keyring->put("svc", "key", v);
    auto key = app::sync::read_key("svc", false);
    if (!c.ok) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().text(), "The key in the keyring can't be read. Enter your recovery words.");
      continue;
    }
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(std::vector<std::uint8_t>((*key)->data(), (*key)->data() + 32), v);
  }
}

// With `next` true the item is "key-next", and a null key means delete. The second delete finds
// nothing and must still succeed, because run_with_keys reports a failed delete as a failed round.
TEST_F(Keyring, WritingNoKeyDeletesTheItem) {
  app::sync::Secret key(std::span<const std::uint8_t>(bytes(32)));
  ASSERT_TRUE(app::sync::write_key("svc", true, &key));
  EXPECT_TRUE(keyring->value("svc", "key-next"));
  ASSERT_TRUE(app::sync::write_key("svc", true, nullptr));
  EXPECT_FALSE(keyring->value("svc", "key-next"));
  ASSERT_TRUE(app::sync::write_key("svc", true, nullptr));  // already gone
}

// Does not use the fixture, so it chooses the null keyring itself and does not depend on which
// test ran before.
TEST(NoKeyring, EveryCallSaysNoKeyringRuns) {
  app::secrets::use_keyring(nullptr);
  auto got = app::secrets::get("svc", "key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "No keyring is running, so Corvane can't keep the sync key.");
}

}  // namespace
