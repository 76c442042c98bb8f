// The line merge's library is loaded by the first merge that needs it, not
// by every program that links the store: a process that never merges a
// page never maps it (nor the network and crypto libraries it brings).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/store/store.h"

namespace {

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find(name) != std::string::npos;
}

TEST(MergeLoad, LibraryComesWithTheFirstLineMerge) {
  EXPECT_FALSE(mapped("libgit2")) << "loaded before any merge";
  EXPECT_FALSE(mapped("libssh2")) << "loaded before any merge";
  // Pages that did not move load nothing.
  EXPECT_EQ(store::merge_day("- [ ] A\n", "- [ ] B\n", "- [ ] A\n"), "- [ ] B\n");
  EXPECT_FALSE(mapped("libgit2"));
  // Both sides changed: the line merge runs, and merges as before.
  EXPECT_EQ(store::merge_day("- [ ] A\n- [ ] B\n- [ ] C\n- [ ] D\n", "- [ ] A2\n- [ ] B\n- [ ] C\n- [ ] D\n",
                             "- [ ] A\n- [ ] B\n- [ ] C\n- [x] D\n"),
            "- [ ] A2\n- [ ] B\n- [ ] C\n- [x] D\n");
  EXPECT_TRUE(mapped("libgit2"));
}

}  // namespace
