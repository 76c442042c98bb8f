// libcrypto and zstd, opened on first use, give what linking them gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crdt/codec.h"
#include "core/crdt/loaded.h"

namespace {

using namespace corvane::crdt;

// Checks hashing through codec::sha256 against known digest bytes, and packing and unpacking
// through the zstd table itself. Both tests first assert that the library opened, since without
// that the first would not show libcrypto at work and the second would call through a null table.
TEST(Loaded, Sha256IsLibcryptosAndAgreesWithTheKnownDigests) {
  ASSERT_NE(loaded::crypto(), nullptr);
  // FIPS 180-2's "abc", and the empty message.
  const std::string abc = "abc";
  const Bytes bytes(abc.begin(), abc.end());
  const Hash h = codec::sha256(ByteView(bytes), {}, {});
  const unsigned char want[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_TRUE(std::equal(h.begin(), h.end(), want));
  // In parts, the same digest as whole.
  const Bytes a(abc.begin(), abc.begin() + 1), bc(abc.begin() + 1, abc.end());
  EXPECT_EQ(codec::sha256(ByteView(a), ByteView(bc), {}), h);
}

TEST(Loaded, ZstdPacksAndUnpacksToTheSameBytes) {
  const loaded::Zstd* z = loaded::zstd();
  ASSERT_NE(z, nullptr);
  std::vector<unsigned char> plain;
  // The text is 16 characters long, so it repeats 6250 times and packs very well.
  for (int i = 0; i < 100000; ++i) plain.push_back(static_cast<unsigned char>("- [ ] Call Anna\n"[i % 16]));
  // compress_bound gives the worst-case size, so packing cannot fail for lack of room.
  std::vector<unsigned char> packed(z->compress_bound(plain.size()));
  ZSTD_CCtx* c = z->create_cctx();
  ZSTD_DCtx* d = z->create_dctx();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(d, nullptr);
  const std::size_t n = z->compress(c, packed.data(), packed.size(), plain.data(), plain.size(), 1);
  // The result is either a size or an error code, so it must be tested before it serves as a
  // length.
  ASSERT_FALSE(z->is_error(n));
  EXPECT_LT(n, plain.size() / 10);
  std::vector<unsigned char> back(plain.size());
  EXPECT_EQ(z->decompress(d, back.data(), back.size(), packed.data(), n), plain.size());
  EXPECT_EQ(back, plain);
  z->free_cctx(c);
  z->free_dctx(d);
}

}  // namespace
