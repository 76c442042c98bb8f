/*
 * Runs one table of texts through both json_depth functions, so the count and the yes-or-no answer
 * are held to the same expectation in each case.
 */
#include "core/base/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(JsonDepth, CountsArraysAndObjectsButNotStrings) {
  const struct {
    const char* what;
    std::string text;
    std::size_t limit;
    std::size_t nesting;
  } cases[] = {
      {"nothing", "", 64, 0},
      {"a plain value", "\"text\"", 64, 0},
      {"one object", "{\"a\":1}", 64, 1},
      {"an array in an object", "{\"a\":[1,2]}", 64, 2},
      {"side by side", "[[1],[2],{\"b\":[3]}]", 64, 3},
      {"brackets in a string", "[\"[[[{{{\"]", 64, 1},
      {"an escaped quote in a string", "[\"\\\"[[[\"]", 64, 1},
      {"an escaped backslash ends before the quote", "[\"\\\\\",[1]]", 64, 2},
      {"stray closers do not lower the count", "]]]]]]][[]]", 64, 2},
      {"exactly at the limit", nested(64), 64, 64},
      {"past the limit stops counting", nested(200), 64, 65},
      {"a limit of none", "[]", 0, 1},
  };
  for (const auto& c : cases) {
    // The count is capped one past the limit: 200 nested arrays with a limit of 64 give 65, which
    // is still enough for deeper_than to answer true.
    EXPECT_EQ(json_depth::nesting(c.text, c.limit), c.nesting) << c.what;
    EXPECT_EQ(json_depth::deeper_than(c.text, c.limit), c.nesting > c.limit) << c.what;
  }
}

}  // namespace
