/*
 * Checks l10n::fill under English: a known name takes its value, while unknown names, outer braces
 * and an unclosed brace stay, and "##bar" is cut.
 */
#include "core/l10n.h"

#include <gtest/gtest.h>

#include "core/testing/support.h"

namespace {

using l10n::Lang;
using testing_support::LangScope;

TEST(Fill, FillsNamedPlaceholdersAndKeepsUnknownOnes) {
  LangScope en(Lang::English);
  EXPECT_EQ(l10n::fill("{a} and {b}", {{"a", "x"}}), "x and {b}");
  EXPECT_EQ(l10n::fill("{{n}}", {{"n", 3}}), "{3}");
  EXPECT_EQ(l10n::fill("open { never closed", {{"n", 3}}), "open { never closed");
  EXPECT_EQ(l10n::fill("Foo##bar"), "Foo");
}

}  // namespace
