// The system random source: whole requests, signals, and failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/sync/keys/crypt.h"

namespace {

namespace crypt = corvane::sync::crypt;

// Shared by the fake sources, since a plain function pointer can carry no state. Tests that count
// set it to 0 first.
int calls = 0;

long interrupted_then_short(void* buffer, std::size_t size, unsigned) {
  ++calls;
  if (calls <= 2) {
    errno = EINTR;
    return -1;
  }
  const std::size_t n = size > 5 ? 5 : size;  // a short answer asks again
  std::memset(buffer, 0xab, n);
  return static_cast<long>(n);
}

long broken(void*, std::size_t, unsigned) {
  ++calls;
  errno = ENOSYS;
  return -1;
}

class RandomSource : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a fake source never leaks into the next test.
  void TearDown() override { crypt::set_random_source_for_testing(nullptr); }
};

TEST_F(RandomSource, GivesEachSizeSyncAsksFor) {
  for (std::size_t n : {8u, 12u, 16u, 32u}) {
    auto a = crypt::random_bytes(n), b = crypt::random_bytes(n);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), n);
    // Two equal draws are possible in principle, but for 8 bytes the chance is 1 in 2^64.
    EXPECT_NE(*a, *b);
  }
}

TEST_F(RandomSource, AsksAgainAfterASignalOrAShortAnswer) {
  calls = 0;
  crypt::set_random_source_for_testing(interrupted_then_short);
  auto bytes = crypt::random_bytes(12);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, std::vector<std::uint8_t>(12, 0xab));
  // Two interrupted calls, then 5, 5 and 2 bytes to make up the 12.
  EXPECT_EQ(calls, 2 + 3);
}

TEST_F(RandomSource, ARealFailureIsReported) {
  calls = 0;
  crypt::set_random_source_for_testing(broken);
  auto bytes = crypt::random_bytes(32);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().text(), "The system has no random numbers to give.");
  // ENOSYS is not EINTR, so the first call is also the last.
  EXPECT_EQ(calls, 1);
}

}  // namespace
