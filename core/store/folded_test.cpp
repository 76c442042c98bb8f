#include "core/store/folded.h"

#include <gtest/gtest.h>

#include <string>

#include "core/rules/labels.h"

namespace {

TEST(Folded, AgreesWithFullLowerCasing) {
  struct Case {
    const char* query;  // already lower-cased
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"5 k", "Cold: 5 \u212A", true},      // the Kelvin sign lowers to "k"
      {"i", "\u0130stanbul", true},         // so does the capital I with a dot, to "i" and a dot
      {"stanbul", "\u0130STANBUL", true},
      {"istanbul", "\u0130stanbul", false},  // the dot stands between
      {"\u00e4rger", "\u00c4RGER", true},
      {"\u00e4rger", "ARGER", false},
      {"abc", "xx\xff" "ABC", true},  // invalid UTF-8 does not stop the search
      {"abc", "ab", false},
      {"needle", "a haystack without it, NEEDL", false},
      {"needle", "a haystack with a NeEdLe in it", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " in " + c.text);
    const store::Folded folded{std::string(c.query)};
    EXPECT_EQ(folded.in(c.text), c.found);
    EXPECT_EQ(labels::lower(c.text).find(c.query) != std::string::npos, c.found);
  }
}

}  // namespace
