// Sync keys: HKDF-SHA256 against RFC 5869, the key set of a known account
// key, and wiping.
#include "core/sync/keys/keys.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/sync/keys/crypt.h"

namespace {

namespace crypt = corvane::sync::crypt;

// `n` bytes counting up from `first`: run(0xf0, 10) is f0 to f9. The longest run used below, 80
// bytes from 0xb0, ends exactly at ff.
std::vector<std::uint8_t> run(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(Hkdf, Rfc5869Sha256Cases) {
  struct Case {
    std::vector<std::uint8_t> ikm, salt, info;
    std::size_t length;
    const char *prk, *okm;
  };
  // Lengths 42 and 82 take two and three rounds of hkdf_expand, with the last block cut to 10 and
  // 18 bytes, so both the chaining and the cut are exercised. The 80-byte salt is longer than the
  // 64-byte block of SHA-256, which HMAC hashes down first. The last case has neither salt nor
  // info and takes the branches for empty input.
  const Case cases[] = {
      {std::vector<std::uint8_t>(22, 0x0b), run(0x00, 13), run(0xf0, 10), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {run(0x00, 80), run(0x60, 80), run(0xb0, 80), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
       "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::vector<std::uint8_t>(22, 0x0b), {}, {}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    const crypt::Secret prk = crypt::hkdf_extract(c.salt, c.ikm);
    EXPECT_EQ(crypt::hex(prk.span()), c.prk);
    const std::string info(c.info.begin(), c.info.end());
    EXPECT_EQ(crypt::hex(crypt::hkdf_expand(prk, info, c.length).span()), c.okm);
  }
}

std::array<std::uint8_t, 32> counting_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), 0);
  return k;
}

// Pins the derivation to fixed texts, so a changed label, salt or step shows up here. The texts
// depend on the salt set by the build as well as on the account key.
TEST(DeriveKeys, KnownAccountKey) {
  const crypt::Keys keys = crypt::derive_keys(counting_key());
  EXPECT_EQ(crypt::key_id_text(keys), "0fb2a32650545ec7");
  const std::string proof = crypt::proof_text(keys);
  EXPECT_EQ(proof.size(), 64u);
  EXPECT_EQ(proof.substr(0, 8), "829dec69");
  EXPECT_EQ(keys.files_key.size(), 32u);
  EXPECT_EQ(keys.manifest_key.size(), 32u);
  // The subkeys share one pseudorandom key and differ only by label; equal ones would mean a label
  // is used twice or ignored.
  EXPECT_FALSE(keys.files_key == keys.manifest_key);
  EXPECT_FALSE(keys.files_key == keys.proof_key);
  // The same account key gives the same set on every device.
  const crypt::Keys again = crypt::derive_keys(counting_key());
  EXPECT_TRUE(again.files_key == keys.files_key);
  EXPECT_EQ(again.key_id, keys.key_id);
}

// Wiping leaves each Secret with no bytes at all, not with 32 zeros.
TEST(DeriveKeys, WipedKeysAreEmpty) {
  crypt::Keys keys = crypt::derive_keys(counting_key());
  crypt::wipe_keys(keys);
  EXPECT_TRUE(keys.files_key.empty() && keys.manifest_key.empty() && keys.proof_key.empty());
}

TEST(Secret, CopiesMovesAndCompares) {
  crypt::Secret a = crypt::Secret::of_text("abc");
  crypt::Secret b = a;
  EXPECT_TRUE(a == b);
  crypt::Secret c = std::move(b);
  // A move must leave nothing behind in the source, or a second copy of the secret would linger.
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.text(), "abc");
  // The same length as "abc", so the comparison below has to look at the bytes; "abcd" after it
  // differs in length.
  c = crypt::Secret(3);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a == crypt::Secret::of_text("abcd"));
  a.wipe();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);
}

}  // namespace
