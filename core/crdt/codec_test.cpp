// SHA-256 as the document computes it: the known digests, whatever way the
// input is split into its parts, and the same as libsodium's.
#include "core/crdt/codec.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using namespace corvane::crdt;

std::string hex(const Hash& h) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : h) (out += digits[b >> 4]) += digits[b & 15];
  return out;
}

ByteView view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Sha256, KnownDigestsInAnySplit) {
  struct Case {
    std::string in, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hex(codec::sha256(view(c.in))), c.digest);
    for (std::size_t i = 0; i <= c.in.size(); ++i) {
      for (std::size_t j = i; j <= c.in.size(); ++j) {
        const ByteView all = view(c.in);
        EXPECT_EQ(hex(codec::sha256(all.first(i), all.subspan(i, j - i), all.subspan(j))), c.digest);
      }
    }
  }
}

TEST(Sha256, FedInPiecesGivesTheDigestOfTheWhole) {
  std::mt19937 rng(9);
  Bytes in(3u << 20);
  for (auto& b : in) b = static_cast<std::uint8_t>(rng());
  const Hash whole = codec::sha256(in);
  // Pieces of every size from none to more than the whole at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4097},
                            std::size_t{1} << 20, in.size() + 1}) {
    codec::Sha256 fed;
    fed.add({});
    for (std::size_t at = 0; at < in.size(); at += piece) fed.add(ByteView(in).subspan(at, std::min(piece, in.size() - at)));
    EXPECT_EQ(fed.done(), whole) << piece;
  }
  codec::Sha256 nothing;
  EXPECT_EQ(hex(nothing.done()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, TheSameAsLibsodiums) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(7);
  for (std::size_t size : {1u, 55u, 56u, 64u, 1000u, 1u << 20}) {
    Bytes in(size);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    Hash theirs;
    crypto_hash_sha256(theirs.data(), in.data(), in.size());
    EXPECT_EQ(codec::sha256(in), theirs) << size;
  }
}

}  // namespace
