// Sealed files: what opens and why the rest does not, round trips, the
// manifest's slots and the size limit shared by sealing and opening.
#include "core/sync/keys/sealed.h"

#include <gtest/gtest.h>

#include <random>

#include "core/sync/keys/crypt.h"
#include "core/testing/outbox.h"

namespace {

namespace crypt = corvane::sync::crypt;
using crypt::Bad;
using Bytes = std::vector<std::uint8_t>;

using testing_support::sync_keys;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a failure
// the caller gets an empty file and the test goes on.
Bytes sealed(const crypt::Keys& keys, std::string_view name, const Bytes& plain) {
  auto s = crypt::seal(keys, name, plain);
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : Bytes{};
}

TEST(OpenSealed, OneTableOfFiles) {
  // The rows on another account key rely on these two sets having different key ids.
  const crypt::Keys keys = sync_keys(0), others = sync_keys(1);
  const Bytes hello = sealed(keys, "f-1.cvn", bytes("hello"));
  // Takes the file by value, so `hello` itself stays intact for the other rows.
  auto changed = [&](std::size_t at, std::uint8_t to_xor, Bytes b) {
    b[at] ^= to_xor;
    return b;
  };
  Bytes manifest = *crypt::seal_manifest(keys, std::vector<std::string>{std::string(64, 'a')});
  Bytes too_long = hello;
  too_long.resize(crypt::kMaxSealedSize + 1);
  // The second argument is the old byte xor the wanted one: 2 ^ 3 is 1, and the version byte 2 xor
  // 1 becomes 3.
  Bytes version_three = changed(3, 2 ^ 3, hello);
  // Holds the keys by reference, so `keys` and `others` must outlive the table.
  struct Case {
    const char* what;
    const crypt::Keys& keys;
    std::string name;
    Bytes file;
    Expected<std::string, Bad> expected;
  };
  // The offsets follow the layout: 3 is the version, 11 the last byte of the key id, 20 lies in
  // the nonce and 36 is the first ciphertext byte. `hello` has 57 bytes, fewer than 70, so reading
  // it as the manifest cuts nothing off; it fails because the manifest has a key and a name of its
  // own.
  const Case cases[] = {
      {"an empty plaintext", keys, "f-1.cvn", sealed(keys, "f-1.cvn", {}), std::string()},
      {"a plaintext", keys, "f-1.cvn", hello, std::string("hello")},
      {"36 bytes: header and nonce only", keys, "f-1.cvn", Bytes(hello.begin(), hello.begin() + 36), fail(Bad::Damaged)},
      {"35 bytes", keys, "f-1.cvn", Bytes(hello.begin(), hello.begin() + 35), fail(Bad::Damaged)},
      {"51 bytes", keys, "f-1.cvn", Bytes(hello.begin(), hello.begin() + 51), fail(Bad::Damaged)},
      {"wrong magic", keys, "f-1.cvn", changed(0, 1, hello), fail(Bad::Damaged)},
      {"version byte 1", keys, "f-1.cvn", changed(3, 2 ^ 1, hello), fail(Bad::Damaged)},
      {"version byte 3", keys, "f-1.cvn", version_three, fail(Bad::Newer)},
      {"version 3 under another key is still newer", others, "f-1.cvn", version_three, fail(Bad::Newer)},
      {"a changed key id byte", keys, "f-1.cvn", changed(11, 0x40, hello), fail(Bad::OtherKey)},
      {"another account key", others, "f-1.cvn", hello, fail(Bad::OtherKey)},
      {"another file name", keys, "f-2.cvn", hello, fail(Bad::Damaged)},
      {"a flipped nonce bit", keys, "f-1.cvn", changed(20, 1, hello), fail(Bad::Damaged)},
      {"a flipped ciphertext bit", keys, "f-1.cvn", changed(36, 0x80, hello), fail(Bad::Damaged)},
      {"a flipped tag bit", keys, "f-1.cvn", changed(hello.size() - 1, 1, hello), fail(Bad::Damaged)},
      {"33,554,433 bytes", keys, "f-1.cvn", too_long, fail(Bad::Damaged)},
      {"a manifest followed by retired proofs", keys, "manifest.cvn", manifest, std::string(crypt::kProofText)},
      {"a manifest read under another name", keys, "f-1.cvn", manifest, fail(Bad::Damaged)},
      {"a file read as the manifest", keys, "manifest.cvn", hello, fail(Bad::Damaged)},
  };
  for (const Case& c : cases) {
    auto opened = crypt::open_sealed(c.keys, c.name, c.file);
    // Both sides must agree on success before either the plaintext or the error is read.
    ASSERT_EQ(opened.ok(), c.expected.ok()) << c.what;
    if (opened.ok())
      EXPECT_EQ(opened->text(), *c.expected) << c.what;
    else
      EXPECT_EQ(opened.error(), c.expected.error()) << c.what;
  }
  EXPECT_EQ(sealed(keys, "f-1.cvn", {}).size(), 52u);
  EXPECT_EQ(manifest.size(), 70u + 32u);
}

TEST(Seal, RandomPlaintextsRoundTrip) {
  const crypt::Keys keys = sync_keys(7);
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    // The first 190 plaintexts have up to 299 bytes, the last ten up to 69,999. An empty one is
    // possible too.
    Bytes plain(rng() % (i < 190 ? 300 : 70'000));
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    // Every fifth round uses the manifest's name, so both subkeys are exercised.
    const std::string name = i % 5 == 0 ? "manifest.cvn" : "f-" + std::to_string(i) + ".cvn";
    Bytes file = sealed(keys, name, plain);
    ASSERT_EQ(file.size(), plain.size() + 52);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("CVN\x02"));
    auto opened = crypt::open_sealed(keys, name, file);
    // The manifest's name opens only its first 70 bytes.
    if (name == "manifest.cvn" && file.size() > 70) {
      // A plaintext of more than 18 bytes makes the file longer than 70. Opening then sees only
      // its first 70 bytes, without the real tag at the end, and must fail.
      EXPECT_FALSE(opened.ok());
      continue;
    }
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened->data(), opened->data() + opened->size()));
    EXPECT_EQ(opened->size(), plain.size());
  }
  // Two seals of one plaintext differ: each has its own nonce.
  EXPECT_NE(sealed(keys, "a", bytes("x")), sealed(keys, "a", bytes("x")));
}

TEST(Seal, RefusesWhatNoDeviceCouldOpen) {
  const crypt::Keys keys = sync_keys(0);
  // The largest plaintext is 33,554,380 bytes; with 52 bytes of overhead the file is exactly
  // 33,554,432, the most that open_sealed takes. One byte more must be refused when sealing.
  Bytes largest(crypt::kMaxPlaintext);
  auto ok = crypt::seal(keys, "big", largest);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), crypt::kMaxSealedSize);
  EXPECT_TRUE(crypt::open_sealed(keys, "big", *ok).ok());
  largest.push_back(0);
  auto refused = crypt::seal(keys, "big", largest);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "This could not be encrypted.");

  crypt::Keys wiped = sync_keys(0);
  crypt::wipe_keys(wiped);
  // The plaintext is a single byte, so its size cannot be the reason for this refusal; seal also
  // checks the length of the key.
  EXPECT_FALSE(crypt::seal(wiped, "f", bytes("x")).ok());
}

TEST(SealManifest, EveryProofInItsSlot) {
  const crypt::Keys keys = sync_keys(0);
  std::mt19937 rng(9);
  std::vector<std::string> texts;
  std::vector<Bytes> well_formed;
  const char* digits = "0123456789abcdefABCDEF";
  // Of every six texts, numbers 1, 2 and 3 are malformed and 0, 4 and 5 well formed. That makes
  // 150 good proofs out of 300, so this part stays below the limit of 256 and tests only the
  // skipping.
  for (int i = 0; i < 300; ++i) {
    Bytes proof(32);
    for (auto& b : proof) b = static_cast<std::uint8_t>(rng());
    std::string text = crypt::hex(proof);
    switch (i % 6) {
      case 1: text.pop_back(); break;                  // 63 digits
      // `digits` has 22 characters, so the text is too long although each of its characters is
      // hexadecimal.
      case 2: text += digits[rng() % 22]; break;       // 65 digits
      // The even offset hits the first digit of a pair. The length stays 64, so only the check of
      // the digits can reject it.
      case 3: text[2 * (rng() % 32)] = 'g'; break;     // a pair that is not hexadecimal
      case 4:                                          // upper case reads the same
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        [[fallthrough]];
      // Case 4 falls through to here: the upper-case text must yield the same 32 bytes.
      default: well_formed.push_back(proof);
    }
    texts.push_back(text);
  }
  auto manifest = crypt::seal_manifest(keys, texts);
  ASSERT_TRUE(manifest.ok());
  const std::size_t kept = std::min<std::size_t>(well_formed.size(), 256);
  ASSERT_EQ(manifest->size(), 70 + 32 * kept);
  // The good proofs must stand close together in their old order, with no gap where a malformed
  // text was left out: number i starts at 70 + 32 * i.
  for (std::size_t i = 0; i < kept; ++i)
    EXPECT_TRUE(std::equal(well_formed[i].begin(), well_formed[i].end(), manifest->begin() + 70 + 32 * i)) << i;
  EXPECT_EQ(crypt::open_sealed(keys, "manifest.cvn", *manifest)->text(), crypt::kProofText);

  // More than 256 well-formed proofs: the first 256 are kept.
  std::vector<std::string> many(300, std::string(64, '1'));
  // Index 255 is the last one that fits. Its bytes are ff and those of the others 11, so the
  // manifest's last byte shows which proof took the final slot.
  many[255] = std::string(64, 'f');
  auto full = crypt::seal_manifest(keys, many);
  ASSERT_EQ(full->size(), 70u + 256u * 32u);
  EXPECT_EQ(full->back(), 0xff);
}

TEST(DigestText, Sha256InLowerCaseHex) {
  // Empty input has a digest of its own and not an empty text.
  EXPECT_EQ(crypt::digest_text({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypt::digest_text(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
