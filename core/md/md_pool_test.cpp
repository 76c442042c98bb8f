#include "core/md/md_pool.h"

#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/md/md.h"

namespace md::detail {
namespace {

bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(Pool, BlocksAreZeroedAlignedAndLargeEnough) {
  Pool pool;
  Pool::Use use(pool);
  std::vector<void*> blocks;
  for (std::size_t size : {0, 1, 15, 16, 17, 33, 100, 200, 4000, 70000, 300000}) {
    void* p = Pool::calloc(1, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
    EXPECT_GE(Pool::capacity(p), size);
    EXPECT_TRUE(all_zero(p, size)) << size;
    std::memset(p, 0xAB, size);
    blocks.push_back(p);
  }
  // Freed blocks come back zeroed when taken again.
  for (void* p : blocks) Pool::free(p);
  for (std::size_t size : {1, 100, 200, 4000}) {
    void* p = Pool::calloc(size, 1);
    EXPECT_TRUE(all_zero(p, size)) << size;
    Pool::free(p);
  }
}

TEST(Pool, ReallocKeepsTheBytes) {
  Pool pool;
  Pool::Use use(pool);
  char* p = static_cast<char*>(Pool::realloc(nullptr, 10));
  std::memcpy(p, "0123456789", 10);
  std::string expect = "0123456789";
  // Through the size classes and past the largest pooled block.
  for (std::size_t size = 20; size < 400000; size = size * 3 / 2) {
    p = static_cast<char*>(Pool::realloc(p, size));
    ASSERT_EQ(std::string(p, expect.size()), expect) << size;
    p[expect.size()] = static_cast<char>('a' + size % 26);
    expect += p[expect.size()];
  }
  Pool::free(p);
  Pool::free(nullptr);
}

TEST(Pool, ALargeFreedBlockServesTheNextLargeOne) {
  // The kept block must hand over the bytes of the block it replaces, and
  // a block that fits stays where it is.
  Pool pool;
  Pool::Use use(pool);
  for (int round = 0; round < 3; ++round) {
    std::string expect;
    char* p = nullptr;
    for (std::size_t size = 1000; size < 3000000; size = size * 2) {
      p = static_cast<char*>(Pool::realloc(p, size));
      ASSERT_EQ(std::string(p, expect.size()), expect) << round << " " << size;
      const std::string more(size - expect.size(), static_cast<char>('a' + round));
      std::memcpy(p + expect.size(), more.data(), more.size());
      expect += more;
    }
    EXPECT_EQ(Pool::realloc(p, 10), p);
    Pool::free(p);
  }
}

TEST(Pool, BlocksOutlastTheirScopeAndMixWithoutAPool) {
  // A block taken while a pool is current may be grown and freed after the
  // scope; a block taken with no pool current comes from the system.
  Pool pool;
  void* in_pool = nullptr;
  {
    Pool::Use use(pool);
    in_pool = Pool::calloc(4, 8);
  }
  void* outside = Pool::calloc(4, 8);
  in_pool = Pool::realloc(in_pool, 5000);
  outside = Pool::realloc(outside, 5000);
  EXPECT_TRUE(all_zero(in_pool, 32));
  EXPECT_TRUE(all_zero(outside, 32));
  Pool::free(in_pool);
  Pool::free(outside);
}

TEST(Pool, AThreadsFirstChunkAndTheOnesAfterItAllServe) {
  // A fresh thread's first chunk is made differently from the ones after
  // it; blocks from both, and a parse that follows, must all be sound.
  std::thread([] {
    std::vector<void*> blocks;
    {
      Pool pool;
      Pool::Use use(pool);
      for (int i = 0; i < 160; ++i) {  // some five chunks' worth
        void* p = Pool::calloc(1, 60000);
        ASSERT_TRUE(all_zero(p, 60000)) << i;
        std::memset(p, i, 60000);
        blocks.push_back(p);
      }
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto* b = static_cast<const unsigned char*>(blocks[i]);
        ASSERT_EQ(b[0], static_cast<unsigned char>(i));
        ASSERT_EQ(b[59999], static_cast<unsigned char>(i));
      }
      for (void* p : blocks) Pool::free(p);
    }
    std::string page;
    for (int i = 0; i < 2000; ++i) page += "- [ ] task " + std::to_string(i) + "\n";
    EXPECT_EQ(tasks(page).size(), 2000u);
  }).join();
}

TEST(Pool, NestedScopesRestoreTheOuterPool) {
  Pool outer, inner;
  Pool::Use a(outer);
  {
    Pool::Use b(inner);
    Pool::free(Pool::calloc(1, 64));
  }
  Pool::free(Pool::calloc(1, 64));
}

TEST(Pool, PagesParseTheSameRepeatedly) {
  // Chunks kept from one parse serve the next.
  std::string page;
  for (int i = 0; i < 300; ++i) page += "- [ ] task " + std::to_string(i) + " #tag\n  - plain\n";
  const std::vector<Task> first = tasks(page);
  ASSERT_EQ(first.size(), 300u);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(tasks(page), first);
    EXPECT_FALSE(render(page).empty());
  }
}

}  // namespace
}  // namespace md::detail
