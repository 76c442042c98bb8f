// The sync place: manifests and their retired proofs, the account key kept
// at the place and the choice to keep it there, the local lists of retired
// keys, and the check of a place whose manifest is gone.
#include "core/sync/carrier/sync_place.h"

#include <gtest/gtest.h>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/memory_carrier.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {

namespace sync = corvane::sync;
namespace crypt = corvane::sync::crypt;
using sync::Bytes;
using testing_support::MemoryCarrier;
using testing_support::TempStore;

// File names take the form "devices/aaaaaaaaaaaaaaaa/1.cvn", with the device's 16 characters as
// the folder.
constexpr const char* kDevA = "aaaaaaaaaaaaaaaa";
constexpr const char* kDevB = "bbbbbbbbbbbbbbbb";

// The functions that build these messages are local to sync_place_keys.cpp, so the tests compare
// the full text. A change of wording there has to be made here too.
const std::string kStillDownloading = "The synced data is still being downloaded. Try again in a moment.";
const std::string kGone = "The cloud copy is gone, or not here yet. Nothing was changed on this device.";
const std::string kDamaged = "The synced data is damaged or not fully downloaded.";
const std::string kOtherKey =
    "The synced data belongs to another recovery key. If sync was reset on another device, join again with the new "
    "one.";
const std::string kNewer = "The synced data was written by a newer Corvane. Update the app on this device.";
const std::string kNoSync = "There is no Corvane sync in this place yet.";
const std::string kLostFirst =
    "The cloud copy has lost its first file, and not all of it opens with this recovery key. Nothing was changed.";

using testing_support::account_key;
using testing_support::sync_keys;

// Returns a value, so it cannot use ASSERT; after a failed seal the test goes on with empty bytes
// and the failure is already reported.
Bytes manifest(const crypt::Keys& keys, const std::vector<std::string>& retired = {}) {
  auto m = crypt::seal_manifest(keys, retired);
  EXPECT_TRUE(m.ok());
  return m.ok() ? *m : Bytes{};
}

// The name goes into the seal, so storing the result under a different name makes a file that does
// not open there.
Bytes sealed(const crypt::Keys& keys, const std::string& name, std::string_view plain = "data") {
  auto s = crypt::seal(keys, name, Bytes(plain.begin(), plain.end()));
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : Bytes{};
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The byte repeated 32 times as 64 digits, so proof(7) is "0707...07". It has the shape of a real
// proof but belongs to no key used here.
std::string proof(std::uint8_t i) { return crypt::hex(std::vector<std::uint8_t>(32, i)); }

// The error's text, or "" for success.
template <class R>
std::string outcome(const R& r) {
  return r.ok() ? std::string() : r.error().text();
}

// Reads a stored list back through the same splitting the code under test uses; an absent list
// gives an empty vector.
std::vector<std::string> words(TempStore& s, std::string_view key) {
  auto w = sync::kv_words(s.db(), key);
  EXPECT_TRUE(w.ok());
  return w.ok() ? *w : std::vector<std::string>{};
}

// Opening and listing proofs are checked side by side because they are independent:
// manifest_proofs goes by position alone, so another key's manifest yields its one proof although
// it does not open.
TEST(Manifest, OneTableOfManifests) {
  const crypt::Keys keys = sync_keys(0), others = sync_keys(1);
  const Bytes plain = manifest(keys);
  Bytes with_300;
  {
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back(proof(static_cast<std::uint8_t>(i)));
    with_300 = plain;
    // Appended by hand to get past the limit of 256. The byte wraps, so pieces 256 to 299 repeat
    // the values 0 to 43.
    for (int i = 0; i < 300; ++i) with_300.insert(with_300.end(), 32, static_cast<std::uint8_t>(i));
  }
  Bytes with_one_and_8 = manifest(keys, {proof(7)});
  // Makes 70 + 32 + 8 = 110 bytes. The last 8 are no whole piece and must neither count as a proof
  // nor stop the sealed part from opening.
  with_one_and_8.insert(with_one_and_8.end(), 8, 0xee);
  Bytes wrong_magic = plain;
  wrong_magic[0] = 'X';
  Bytes version_three = plain;
  // Byte 3 is the format version; a higher one must be told apart from damage, so that the user is
  // asked to update.
  version_three[3] = 3;
  struct Case {
    const char* what;
    Bytes bytes;
    std::string opens;  // "" when it opens
    std::size_t proofs;
  };
  const Case cases[] = {
      {"70 bytes", plain, "", 0},
      {"110 bytes", with_one_and_8, "", 1},
      {"70 + 32 x 300 bytes", with_300, "", 256},
      {"truncated to 69", Bytes(plain.begin(), plain.begin() + 69), kDamaged, 0},
      {"truncated to 36", Bytes(plain.begin(), plain.begin() + 36), kDamaged, 0},
      {"empty", Bytes{}, kDamaged, 0},
      {"wrong magic", wrong_magic, kDamaged, 0},
      {"another key", manifest(others, {proof(1)}), kOtherKey, 1},
      {"version 3", version_three, kNewer, 0},
      {"a device file", sealed(keys, sync::file_name(kDevA, 1)), kDamaged, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(sync::open_manifest(keys, c.bytes)), c.opens) << c.what;
    EXPECT_EQ(sync::manifest_proofs(c.bytes).size(), c.proofs) << c.what;
  }
  EXPECT_EQ(sync::manifest_proofs(with_one_and_8), std::vector<std::string>{proof(7)});
  const auto first_256 = sync::manifest_proofs(with_300);
  EXPECT_EQ(first_256.front(), proof(0));
  // Shows that the first 256 pieces were kept: had all 300 been read, the last would be proof(43).
  EXPECT_EQ(first_256.back(), proof(255));
}

TEST(AccountKey, OneTableOfTexts) {
  const std::string lower = crypt::hex(account_key(0x9a));
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = lower;
  // Position 1 holds the "a" of "9a" and position 5 the "c" of "9c", so both changes alter only
  // the case.
  mixed[1] = 'A';  // "9a9b9c..."
  mixed[5] = 'C';
  struct Case {
    const char* what;
    std::string text;
    bool key;
  };
  // Several bad rows keep the length at 64 so that only the odd character can refuse them: the
  // blank inside is 30 + 1 + 33 and the sign is 1 + 63. White space beyond ASCII is allowed around
  // the key, but stray bytes that form no character are not.
  const Case cases[] = {
      {"lower case", lower, true},
      {"upper case and a line end", upper + "\n", true},
      {"mixed case", mixed, true},
      {"white space around", " \t\r\n" + lower + "\n\n", true},
      {"no-break spaces around", "\xc2\xa0" + lower + "\xe2\x80\x83", true},
      {"63 digits", lower.substr(1), false},
      {"65 digits", lower + "0", false},
      {"a pair that is not hexadecimal", "zz" + lower.substr(2), false},
      {"a blank inside", lower.substr(0, 30) + " " + lower.substr(31), false},
      {"a sign", "+" + lower.substr(1), false},
      {"a broken byte after", lower + "\xff", false},
      {"a broken byte before", "\x80" + lower, false},
      {"a line end inside", lower.substr(0, 32) + "\n" + lower.substr(32), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto key = sync::read_account_key(Bytes(c.text.begin(), c.text.end()));
    // ASSERT, because the key is read just below and a wrong answer would make that pointless.
    ASSERT_EQ(key.has_value(), c.key) << c.what;
    if (key) {
      // Compared with the lower-case text in each good row, which shows that case and surrounding
      // white space do not change the key.
      EXPECT_EQ(crypt::hex(key->span()), lower) << c.what;
    }
  }
}

TEST(AccountKey, ReadOnlyWhenListed) {
  const std::string text = crypt::hex(account_key(3));
  MemoryCarrier place;
  auto none = sync::account_key(place);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Having no key is settled from the listing alone, without a fetch.
  EXPECT_EQ(place.count("get account.key"), 0);

  place.put_text("account.key", text);
  auto got = sync::account_key(place);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(crypt::hex((*got)->span()), text);

  place.files.clear();
  // A file that cannot be used and one that is not there yet are both no key, and neither is an
  // error.
  for (auto set : {&place.unusable, &place.not_yet}) {
    set->insert("account.key");
    auto nothing = sync::account_key(place);
    ASSERT_TRUE(nothing.ok());
    EXPECT_FALSE(nothing->has_value());
    set->clear();
  }
  place.errors.emplace("account.key", store::Error::file(EIO));
  // Puts the name into the listing. Without it the file would not be fetched and the transport
  // error would never show.
  place.not_yet.insert("account.key");
  EXPECT_EQ(sync::account_key(place).error().db_code(), EIO);
  // The error on the file is still set, so getting EACCES instead of EIO shows that the listing is
  // asked first.
  place.list_error = store::Error::file(EACCES);
  EXPECT_EQ(sync::account_key(place).error().db_code(), EACCES);
}

TEST(Exists, AManifestOrADeviceFileIsASync) {
  struct Case {
    std::vector<std::string> names;
    bool sync;
  };
  // The name "01.cvn" has a leading zero and so is not a device's file, which leaves that place
  // without a sync.
  const Case cases[] = {
      {{}, false},
      {{"account.key"}, false},
      {{"account.key", "devices/aaaaaaaaaaaaaaaa/01.cvn"}, false},
      {{"devices/aaaaaaaaaaaaaaaa/1.cvn"}, true},
      {{"manifest.cvn"}, true},
  };
  for (const Case& c : cases) {
    MemoryCarrier place;
    // The content opens with no key; the answer depends on names only.
    for (const auto& name : c.names) place.put_text(name, "x");
    auto answer = sync::exists(place);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, c.sync) << ::testing::PrintToString(c.names);
  }
  // A failed listing must come out as an error and not as "no sync", which would invite starting a
  // new one over it.
  MemoryCarrier failing;
  failing.list_error = store::Error::file(EIO);
  EXPECT_FALSE(sync::exists(failing).ok());
}

TEST(KeyAtPlace, NothingWrittenUnlessOptedIn) {
  TempStore s;
  const auto key = account_key(5);
  MemoryCarrier place;
  // Nothing is stored yet, and an absent choice reads as off.
  auto opted = sync::key_at_place(s.db());
  ASSERT_TRUE(opted.ok());
  EXPECT_FALSE(*opted);
  ASSERT_TRUE(sync::keep_account_key(s.db(), place, key).ok());
  EXPECT_TRUE(place.files.empty());
  // The empty place alone could hide a write followed by a delete, so the calls are counted as
  // well.
  EXPECT_EQ(place.count("put account.key"), 0);

  ASSERT_TRUE(sync::set_key_at_place(s.db(), true, place, key).ok());
  EXPECT_TRUE(*sync::key_at_place(s.db()));
  EXPECT_EQ(place.files["account.key"], text_bytes(crypt::hex(key)));
  ASSERT_TRUE(sync::keep_account_key(s.db(), place, key).ok());
  EXPECT_EQ(place.count("put account.key"), 1);  // the same key is not written again

  // Once opted in, whatever else the file holds, a different key or no key at all, is replaced by
  // the key in use.
  for (std::string held : {crypt::hex(account_key(6)), std::string("not a key")}) {
    place.put_text("account.key", held);
    ASSERT_TRUE(sync::keep_account_key(s.db(), place, key).ok());
    EXPECT_EQ(place.files["account.key"], text_bytes(crypt::hex(key))) << held;
  }

  // Turned off, the file goes when it holds the key in use.
  ASSERT_TRUE(sync::set_key_at_place(s.db(), false, place, key).ok());
  EXPECT_FALSE(*sync::key_at_place(s.db()));
  EXPECT_FALSE(place.files.contains("account.key"));
}

TEST(KeyAtPlace, WithoutItOnlyARetiredKeysFileGoes) {
  TempStore s;
  const auto in_use = account_key(5), retired_here = account_key(6), other = account_key(7);
  crypt::Keys old_keys = crypt::derive_keys(retired_here);
  // Only the proof is recorded, which is enough: the key found in the file is judged by the proof
  // derived from it.
  ASSERT_TRUE(sync::retire_proof(s.db(), crypt::proof_text(old_keys)).ok());
  struct Case {
    const char* what;
    std::string held;
    bool kept;
  };
  // A file stays unless it holds a key retired here. The upper-case row shows that the key is
  // compared and not the text, and garbage stays because it names no key.
  const Case cases[] = {
      {"the key in use, kept by a device that opted in", crypt::hex(in_use), true},
      {"another key, kept by a device that opted in", crypt::hex(other), true},
      {"a key retired here", crypt::hex(retired_here), false},
      {"a retired key in upper case", [&] {
         std::string t = crypt::hex(retired_here);
         for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return t;
       }(), false},
      {"no key at all", "garbage", true},
  };
  for (const Case& c : cases) {
    MemoryCarrier place;
    place.put_text("account.key", c.held);
    ASSERT_TRUE(sync::keep_account_key(s.db(), place, in_use).ok()) << c.what;
    EXPECT_EQ(place.files.contains("account.key"), c.kept) << c.what;
    // No row may write, since this store never opted in.
    EXPECT_EQ(place.count("put account.key"), 0) << c.what;
  }
  // Turning the choice off leaves another key's file alone.
  MemoryCarrier place;
  place.put_text("account.key", crypt::hex(other));
  // Succeeds although nothing is deleted; a file with a different key is no failure.
  ASSERT_TRUE(sync::set_key_at_place(s.db(), false, place, in_use).ok());
  EXPECT_TRUE(place.files.contains("account.key"));
  // A failed delete keeps the choice as it was.
  ASSERT_TRUE(sync::set_key_at_place(s.db(), true).ok());
  place.put_text("account.key", crypt::hex(in_use));
  place.errors.emplace("account.key", store::Error::file(EIO));
  EXPECT_FALSE(sync::set_key_at_place(s.db(), false, place, in_use).ok());
  // The choice is stored only after the file is dealt with, so the user still sees it on and can
  // try again.
  EXPECT_TRUE(*sync::key_at_place(s.db()));
}

TEST(RetiredKeys, RetireKeyMovesTheKeyInUse) {
  TempStore s;
  const crypt::Keys keys = sync_keys(1);
  namespace state = corvane::sync::state;
  ASSERT_TRUE(sync::retire_key(s.db()).ok());  // nothing in use: nothing to move
  EXPECT_TRUE(words(s, "retired").empty());
  // retire_key takes the key in use from these two entries, so the test sets them directly instead
  // of joining a place.
  ASSERT_TRUE(state::kv_set(s.db(), "key", crypt::key_id_text(keys)).ok());
  ASSERT_TRUE(state::kv_set(s.db(), "proof", crypt::proof_text(keys)).ok());
  // The entries are still there after the first call, so the second one meets the same key and
  // must not list it twice.
  for (int twice = 0; twice < 2; ++twice) ASSERT_TRUE(sync::retire_key(s.db()).ok());
  EXPECT_EQ(words(s, "retired"), std::vector<std::string>{crypt::proof_text(keys)});
  EXPECT_EQ(words(s, "retired_ids"), std::vector<std::string>{crypt::key_id_text(keys)});
  auto retired = sync::is_retired(s.db(), keys);
  ASSERT_TRUE(retired.ok());
  EXPECT_TRUE(*retired);
  // A key that was never given up must not be refused.
  EXPECT_FALSE(*sync::is_retired(s.db(), sync_keys(2)));
}

TEST(RetiredKeys, RetiredListForANewManifest) {
  const crypt::Keys keys = sync_keys(1);
  const std::string own = crypt::proof_text(keys);
  struct Case {
    const char* what;
    std::vector<std::string> stored, extra, expected;
  };
  std::vector<std::string> three_hundred, first_256;
  // The number at the end keeps all 300 entries distinct: 0 and 256 share the same byte but end in
  // "0" and "256". Without it the last 44 would fall out as repeats and the limit would not be
  // tested.
  for (int i = 0; i < 300; ++i) three_hundred.push_back(proof(static_cast<std::uint8_t>(i % 256)) + std::to_string(i));
  first_256.assign(three_hundred.begin(), three_hundred.begin() + 256);
  // In the third row 2, 1, 2 are stored and 1, 3 are extra, which gives 2, 1, 3. In the last row
  // all 200 stored ones stay and only the first 56 of the 100 extra ones fit.
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"own proof left out", {proof(1), own}, {own}, {proof(1)}},
      {"first of each kept", {proof(2), proof(1), proof(2)}, {proof(1), proof(3)}, {proof(2), proof(1), proof(3)}},
      {"local ones first, 256 at most",
       std::vector<std::string>(three_hundred.begin(), three_hundred.begin() + 200),
       std::vector<std::string>(three_hundred.begin() + 200, three_hundred.end()),
       first_256},
  };
  for (const Case& c : cases) {
    // A fresh store for each row, so that no stored list reaches the next one.
    TempStore s;
    ASSERT_TRUE(sync::kv_set_list(s.db(), "retired", c.stored).ok());
    auto list = sync::retired_list(s.db(), keys, c.extra);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, c.expected) << c.what;
    EXPECT_EQ(words(s, "retired"), c.stored) << c.what;  // nothing stored
  }
}

TEST(CheckManifest, OneTableOfPlaces) {
  const crypt::Keys keys = sync_keys(1), others = sync_keys(2);
  Bytes version_three = manifest(keys);
  version_three[3] = 3;
  struct Case {
    const char* what;
    std::function<void(MemoryCarrier&)> lay_out;
    bool expected;
    std::string answer;
  };
  // The expected flag matters only when the manifest is missing: the same absence reads as still
  // downloading when the caller knows it should be there, and as gone when not.
  const Case cases[] = {
      {"good", [&](MemoryCarrier& p) { p.files["manifest.cvn"] = manifest(keys, {proof(9)}); }, true, ""},
      {"listed, not downloaded", [](MemoryCarrier& p) { p.not_yet.insert("manifest.cvn"); }, true, kStillDownloading},
      {"not listed", [](MemoryCarrier&) {}, false, kGone},
      {"unusable", [](MemoryCarrier& p) { p.unusable.insert("manifest.cvn"); }, true, kDamaged},
      {"another key", [&](MemoryCarrier& p) { p.files["manifest.cvn"] = manifest(others); }, true, kOtherKey},
      {"newer", [&](MemoryCarrier& p) { p.files["manifest.cvn"] = version_three; }, true, kNewer},
      {"truncated", [&](MemoryCarrier& p) { p.files["manifest.cvn"] = Bytes(60, 'C'); }, true, kDamaged},
      {"failing transport", [](MemoryCarrier& p) { p.errors.emplace("manifest.cvn", store::Error::file(EIO)); },
       true, store::Error::file(EIO).text()},
  };
  for (const Case& c : cases) {
    TempStore s;
    MemoryCarrier place;
    c.lay_out(place);
    EXPECT_EQ(outcome(sync::check_manifest(s.db(), place, keys, c.expected)), c.answer) << c.what;
    // No row may retire anything: the good manifest lists proof(9), which is neither the checked
    // key nor one in use, and the other rows carry no proof that names this key.
    EXPECT_TRUE(words(s, "retired").empty()) << c.what;
  }
}

TEST(CheckManifest, AManifestListingThisKeyRefusesItForGood) {
  TempStore s;
  const crypt::Keys keys = sync_keys(1), newer_keys = sync_keys(2), third = sync_keys(3);
  namespace state = corvane::sync::state;
  ASSERT_TRUE(state::kv_set(s.db(), "proof", crypt::proof_text(keys)).ok());
  MemoryCarrier place;
  place.files["manifest.cvn"] = manifest(keys);
  // The same key passes first, so the refusal below can only come from the changed manifest.
  ASSERT_EQ(outcome(sync::check_manifest(s.db(), place, keys, true)), "");

  // Another device reset the sync to a new key and listed ours as retired,
  // among proofs this device has no business recording.
  place.files["manifest.cvn"] = manifest(newer_keys, {proof(4), crypt::proof_text(keys), proof(5)});
  EXPECT_EQ(outcome(sync::check_manifest(s.db(), place, keys, true)), kOtherKey);
  // Of the three proofs listed only the one naming this device's key is recorded; the two around
  // it are skipped.
  EXPECT_EQ(words(s, "retired"), std::vector<std::string>{crypt::proof_text(keys)});
  place.files.clear();
  // With the place empty and nothing expected the answer would be that the cloud copy is gone.
  // Getting the other-key message shows that the local list is asked before the place.
  EXPECT_EQ(outcome(sync::check_manifest(s.db(), place, keys, false)), kOtherKey);

  // Joining the new key: the manifest's record of the key in use is taken
  // in, and the new key is fine.
  TempStore t;
  ASSERT_TRUE(state::kv_set(t.db(), "proof", crypt::proof_text(keys)).ok());
  place.files["manifest.cvn"] = manifest(newer_keys, {crypt::proof_text(keys), crypt::proof_text(third)});
  EXPECT_EQ(outcome(sync::check_manifest(t.db(), place, newer_keys, true)), "");
  // The old key is now retired although the check was for the new one and succeeded; the third
  // proof names no key of this device and is left out.
  EXPECT_EQ(words(t, "retired"), std::vector<std::string>{crypt::proof_text(keys)});
}

TEST(CarriedRetired, OnlyFromAManifestOfAKeyRetiredHere) {
  const crypt::Keys old_keys = sync_keys(1), others = sync_keys(2);
  const Bytes old_manifest = manifest(old_keys);
  struct Case {
    const char* what;
    std::vector<std::string> retired_ids;
    std::function<void(MemoryCarrier&)> lay_out;
    std::optional<std::vector<std::string>> answer;
  };
  // The id of zeros in the second row shows that the whole list is searched. The short manifest
  // has 11 bytes, one fewer than needed for the key id at bytes 4 to 11.
  const Case cases[] = {
      {"nothing retired here", {},
       [&](MemoryCarrier& p) { p.files["manifest.cvn"] = manifest(old_keys, {proof(1)}); }, std::nullopt},
      {"sealed with a retired key", {"0000000000000000", crypt::key_id_text(old_keys)},
       [&](MemoryCarrier& p) { p.files["manifest.cvn"] = manifest(old_keys, {proof(1), proof(2)}); },
       std::vector<std::string>{proof(1), proof(2)}},
      {"sealed with a retired key, no proofs", {crypt::key_id_text(old_keys)},
       [&](MemoryCarrier& p) { p.files["manifest.cvn"] = manifest(old_keys); }, std::vector<std::string>{}},
      {"sealed with another key", {crypt::key_id_text(old_keys)},
       [&](MemoryCarrier& p) { p.files["manifest.cvn"] = manifest(others, {proof(1)}); }, std::nullopt},
      {"not there", {crypt::key_id_text(old_keys)}, [](MemoryCarrier&) {}, std::nullopt},
      {"unusable", {crypt::key_id_text(old_keys)}, [](MemoryCarrier& p) { p.unusable.insert("manifest.cvn"); },
       std::nullopt},
      {"too short", {crypt::key_id_text(old_keys)},
       [&](MemoryCarrier& p) { p.files["manifest.cvn"] = Bytes(old_manifest.begin(), old_manifest.begin() + 11); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    TempStore s;
    ASSERT_TRUE(sync::kv_set_list(s.db(), "retired_ids", c.retired_ids).ok());
    MemoryCarrier place;
    c.lay_out(place);
    auto got = sync::carried_retired(s.db(), place);
    ASSERT_TRUE(got.ok()) << c.what;
    // Compares the optional itself, so an empty list from a retired key's manifest is told apart
    // from no answer.
    EXPECT_EQ(*got, c.answer) << c.what;
  }
  TempStore s;
  // An id must be stored first: with an empty list the function answers before it fetches and the
  // transport error would not be seen.
  ASSERT_TRUE(sync::kv_set_list(s.db(), "retired_ids", std::vector<std::string>{crypt::key_id_text(old_keys)}).ok());
  MemoryCarrier failing;
  failing.errors.emplace("manifest.cvn", store::Error::file(EIO));
  EXPECT_FALSE(sync::carried_retired(s.db(), failing).ok());
}

TEST(WriteManifest, WhatIsThereAfterwardsDecides) {
  const crypt::Keys keys = sync_keys(1);
  MemoryCarrier place;
  ASSERT_EQ(outcome(sync::write_manifest(place, keys, std::vector<std::string>{proof(1), "not a proof", proof(2)})), "");
  // The text that is no proof is left out when sealing, so the two good ones stand next to each
  // other in whole 32-byte pieces.
  EXPECT_EQ(sync::manifest_proofs(place.files["manifest.cvn"]), (std::vector<std::string>{proof(1), proof(2)}));
  // Exactly one read, the one after the write that decides the result.
  EXPECT_EQ(place.count("get manifest.cvn"), 1);

  MemoryCarrier lost;
  // The write reports success but the file cannot be read back, which must not count as a written
  // manifest.
  lost.lost.insert("manifest.cvn");
  EXPECT_EQ(outcome(sync::write_manifest(lost, keys, {})), kStillDownloading);
  MemoryCarrier refusing;
  // The write comes first, so its error is returned as it is and nothing is read back.
  refusing.errors.emplace("manifest.cvn", store::Error::file(ENOSPC));
  EXPECT_EQ(outcome(sync::write_manifest(refusing, keys, {})), store::Error::file(ENOSPC).text());
}

TEST(CheckFiles, OneTableOfPlaces) {
  const crypt::Keys keys = sync_keys(1), others = sync_keys(2);
  auto file = [](const char* dev, int n) { return sync::file_name(dev, n); };
  auto good = [&](const char* dev, int n) { return sealed(keys, file(dev, n)); };
  auto newer = [&](const char* dev, int n) {
    Bytes b = sealed(keys, file(dev, n));
    // Changes only the version byte, so the file counts as newer and not as damaged or another
    // key's.
    b[3] = 3;
    return b;
  };
  struct Case {
    const char* what;
    std::function<void(MemoryCarrier&)> lay_out;
    std::string answer;
  };
  const Case cases[] = {
      {"no device file", [](MemoryCarrier& p) { p.put_text("manifest.cvn", "m"); }, kNoSync},
      {"one good file", [&](MemoryCarrier& p) { p.files[file(kDevA, 1)] = good(kDevA, 1); }, ""},
      {"a device all damaged is skipped",
       [&](MemoryCarrier& p) {
         // Device A has nothing but junk and an unusable file, so it gives no reason against the
         // key and B alone decides.
         p.put_text(file(kDevA, 1), "junk");
         p.unusable.insert(file(kDevA, 2));
         p.files[file(kDevB, 3)] = good(kDevB, 3);
       },
       ""},
      {"the newest of another key, an older one opens",
       [&](MemoryCarrier& p) {
         // File 2 is tried first and belongs to another key, but file 1 opens, and one file that
         // opens is enough for the device.
         p.files[file(kDevA, 1)] = good(kDevA, 1);
         p.files[file(kDevA, 2)] = sealed(others, file(kDevA, 2));
       },
       ""},
      {"all of another key",
       [&](MemoryCarrier& p) {
         // Device A opening does not help B: its junk file 2 is passed over, file 1 gives the
         // other-key reason, and nothing of B opens.
         p.files[file(kDevA, 1)] = good(kDevA, 1);
         p.files[file(kDevB, 1)] = sealed(others, file(kDevB, 1));
         p.put_text(file(kDevB, 2), "junk");
       },
       kLostFirst},
      {"newer first, then another key", [&](MemoryCarrier& p) {
         // File 2 is tried first, so its reason, a newer format, is the one reported and the other
         // key's file 1 does not replace it.
         p.files[file(kDevA, 1)] = sealed(others, file(kDevA, 1));
         p.files[file(kDevA, 2)] = newer(kDevA, 2);
       }, kNewer},
      {"a file renamed at the place",
       [&](MemoryCarrier& p) { p.files[file(kDevA, 2)] = good(kDevA, 1); }, ""},
      {"not downloaded yet",
       [&](MemoryCarrier& p) {
         // File 1 would open, but file 2 is tried first and is not here yet, so the check stops
         // before reaching it.
         p.files[file(kDevA, 1)] = good(kDevA, 1);
         p.not_yet.insert(file(kDevA, 2));
       },
       kStillDownloading},
      {"failing transport",
       [&](MemoryCarrier& p) { p.errors.emplace(file(kDevA, 1), store::Error::file(EIO)); p.put_text(file(kDevA, 1), ""); },
       store::Error::file(EIO).text()},
  };
  for (const Case& c : cases) {
    MemoryCarrier place;
    c.lay_out(place);
    // The names come from the carrier's own listing, which also holds files not downloaded yet;
    // check_files never lists the place itself.
    auto names = place.list();
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(outcome(sync::check_files(place, keys, *names)), c.answer) << c.what;
  }
}

TEST(KvLists, WordsAndLists) {
  TempStore s;
  EXPECT_TRUE(words(s, "retired").empty());
  ASSERT_TRUE(sync::kv_set_list(s.db(), "retired", std::vector<std::string>{"a", "b"}).ok());
  // The stored form is the words joined by one space, so a word cannot contain white space itself.
  EXPECT_EQ(*corvane::sync::state::kv_get(s.db(), "retired"), std::optional<std::string>("a b"));
  // Reading is more lenient than writing: tabs, line ends and runs of blanks separate words and
  // make no empty ones.
  ASSERT_TRUE(corvane::sync::state::kv_set(s.db(), "retired", "  a  b\t\nc ").ok());
  EXPECT_EQ(words(s, "retired"), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(sync::kv_set_list(s.db(), "retired", std::vector<std::string>{}).ok());
  // An empty list removes the entry instead of storing empty text, so it looks the same as a list
  // never written.
  EXPECT_EQ(*corvane::sync::state::kv_get(s.db(), "retired"), std::nullopt);
}

TEST(Immediate, AllOrNothing) {
  TempStore s;
  namespace state = corvane::sync::state;
  auto& db = s.db();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON; CREATE TABLE t_parent(id INTEGER PRIMARY KEY);"
                      "CREATE TABLE t_child(p INTEGER REFERENCES t_parent(id) DEFERRABLE INITIALLY DEFERRED);")
                  .ok());
  auto done = sync::immediate(db, [&]() -> store::Status { return state::kv_set(db, "a", "1"); });
  ASSERT_TRUE(done.ok());
  // The body fails: nothing of it stays.
  auto failed = sync::immediate(db, [&]() -> store::Status {
    // This write succeeds before the body fails, so there is something to roll back.
    if (auto s2 = state::kv_set(db, "b", "1"); !s2) return s2;
    return store::Error::message("stop");
  });
  EXPECT_EQ(outcome(failed), "stop");
  // The commit fails (a deferred constraint): nothing of it stays either.
  auto commit_failed = sync::immediate(db, [&]() -> store::Result<int> {
    if (auto s2 = state::kv_set(db, "c", "1"); !s2) return s2.error();
    // There is no parent 7. The insert itself succeeds, the body returns 3, and the failure comes
    // only with the commit, so the 3 must not reach the caller.
    if (auto s2 = db.run("INSERT INTO t_child(p) VALUES(7)"); !s2) return s2.error();
    return 3;
  });
  EXPECT_FALSE(commit_failed.ok());
  // SQLite keeps the transaction open when a deferred constraint stops the commit, so it has to be
  // rolled back explicitly, or later writes on this connection would join it.
  EXPECT_FALSE(db.in_transaction());
  // The first write was committed on its own and must outlast both failures.
  EXPECT_EQ(*state::kv_get(db, "a"), std::optional<std::string>("1"));
  EXPECT_EQ(*state::kv_get(db, "b"), std::nullopt);
  EXPECT_EQ(*state::kv_get(db, "c"), std::nullopt);
}

}  // namespace
