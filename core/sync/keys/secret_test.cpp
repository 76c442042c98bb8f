/*
 * Watches Secret give up its blocks: while a Hook object lives, each released block is noted in
 * `released` as all zeros or not. The tests that use it declare the Hook before their Secrets, so
 * that it is destroyed after them and sees their last blocks too. The remaining test compares a
 * copy with its source and needs no hook.
 */
#include "core/sync/keys/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using corvane::sync::crypt::Secret;

// Every block released while a Hook lives: whether it was all zeros.
std::vector<bool> released;

// The release hook is a plain function pointer and cannot carry data, so the results go to a
// global.
void note_release(const std::uint8_t* block, std::size_t size) {
  bool zero = true;
  for (std::size_t i = 0; i < size; ++i) zero = zero && block[i] == 0;
  released.push_back(zero);
}

struct Hook {
  Hook() {
    released.clear();
    Secret::set_release_hook_for_testing(note_release);
  }
  ~Hook() { Secret::set_release_hook_for_testing(nullptr); }
};

TEST(Secret, GrowsKeepingItsBytesAndWipesEveryBlockItGivesUp) {
  std::string expected;
  {
    Hook hook;
    Secret s;
    for (int i = 0; i < 1000; ++i) {
      const std::string piece = "token-" + std::to_string(i) + ";";
      s.append(piece);
      expected += piece;
      ASSERT_EQ(s.text(), expected);
    }
    EXPECT_GE(s.capacity(), s.size());
    // The 1,000 pieces make 9,890 bytes. The room doubles from 32 to 16,384, which takes ten
    // blocks, and nine of them have been given up by now.
    const std::size_t moves = released.size();
    // Doubling: a handful of moves for 10 KB, not one per piece.
    EXPECT_GT(moves, 3u);
    EXPECT_LT(moves, 16u);
    s.wipe();
    EXPECT_EQ(released.size(), moves + 1);
    for (bool zero : released) EXPECT_TRUE(zero);
  }
}

TEST(Secret, ShrinkWipesTheDroppedTailAndGrowthShowsZeros) {
  Hook hook;
  Secret s = Secret::of_text("refresh-token");
  s.resize(7);
  EXPECT_EQ(s.text(), "refresh");
  // Growing back within the old room moves nothing, so these zeros show that the shrink itself
  // wiped the tail.
  s.resize(13);
  EXPECT_EQ(s.text(), std::string("refresh") + std::string(6, '\0'));
  s.reserve(4);  // never shrinks
  EXPECT_EQ(s.capacity(), 13u);
  s.reserve(100);
  EXPECT_EQ(s.size(), 13u);
  s.push_back('!');
  EXPECT_EQ(s.text().back(), '!');
  Secret moved = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 0u);
  // The assignment gives up the 100-byte block that `moved` took over from `s`, so that block is
  // checked as well.
  moved = Secret::of_text("x");
  ASSERT_FALSE(released.empty());
  for (bool zero : released) EXPECT_TRUE(zero);
}

TEST(Secret, CopiesAreTheirOwnAndCompareEqual) {
  Secret a;
  a.append(std::string_view("abc"));
  a.reserve(64);
  Secret b = a;
  EXPECT_TRUE(a == b);
  // A copy takes only the bytes in use, not the spare room of 64.
  EXPECT_EQ(b.capacity(), 3u);
  b.append(std::string_view("d"));
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.text(), "abc");
}

}  // namespace
