#include "core/md/md_text.h"

#include <gtest/gtest.h>

namespace {

using namespace md::text;

TEST(MdText, UnicodeWhiteSpace) {
  EXPECT_EQ(space_at(" a", 0), 1u);
  EXPECT_EQ(space_at("\u00A0a", 0), 2u);
  EXPECT_EQ(space_at("\u3000a", 0), 3u);
  EXPECT_EQ(space_at("\u200Ba", 0), 0u);  // zero-width space is no white space
  EXPECT_EQ(space_at("\xC0\xA0", 0), 0u);  // an overlong space is no space
  EXPECT_EQ(space_at("\xE3\x80", 0), 0u);  // cut short
  EXPECT_EQ(space_before("a\u2003", 4), 3u);
  EXPECT_EQ(space_before("\u00E4", 2), 0u);
}

TEST(MdText, Trimming) {
  EXPECT_EQ(trim(" \t\u00A0word two\r\n\u3000"), "word two");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim_back("ab  ", 3, 4), 3u);  // never below start
  EXPECT_EQ(trim_front("  ab", 0, 1), 1u);  // never past end
  EXPECT_TRUE(blank(" \r\n\t"));
  EXPECT_FALSE(blank(" x "));
}

TEST(MdText, Lines) {
  EXPECT_EQ(line_start("ab\ncd", 4), 3u);
  EXPECT_EQ(line_start("ab\ncd", 3), 3u);
  EXPECT_EQ(line_start("ab\ncd", 2), 0u);
  EXPECT_EQ(line_start("", 0), 0u);
  EXPECT_EQ(after_line_break("ab\ncd", 0), 3u);
  EXPECT_EQ(after_line_break("ab\ncd", 3), 5u);
  EXPECT_EQ(after_line_break("ab", 9), 2u);
}

// A lone "\r" ends a line as the Markdown reader reads it; "\r\n" is one
// break, never two.
TEST(MdText, LinesEndWhereTheReaderEndsThem) {
  EXPECT_EQ(line_start("ab\rcd", 4), 3u);
  EXPECT_EQ(line_start("ab\r\ncd", 5), 4u);
  EXPECT_EQ(line_start("ab\r\ncd", 4), 4u);
  EXPECT_EQ(after_line_break("ab\rcd", 0), 3u);
  EXPECT_EQ(after_line_break("ab\r\ncd", 0), 4u);
  EXPECT_EQ(after_line_break("ab\r", 0), 3u);
  EXPECT_TRUE(at_line_start("ab\rcd", 3));
  EXPECT_FALSE(at_line_start("ab\r\ncd", 3));
  EXPECT_TRUE(at_line_start("ab\r\ncd", 4));
  EXPECT_TRUE(at_line_start("ab\r", 3));
  EXPECT_FALSE(at_line_start("ab", 1));
  EXPECT_TRUE(ends_with_line_break("a\r"));
  EXPECT_FALSE(ends_with_line_break("a"));
}

TEST(MdText, LineEndings) {
  EXPECT_EQ(line_ending("a\r\nb\n"), "\r\n");
  EXPECT_EQ(line_ending("a\nb\r\n"), "\n");
  EXPECT_EQ(line_ending("no break"), "\n");
  EXPECT_EQ(with_endings("a\r\nb\nc\rd", "\r\n"), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(with_endings("a\r\n\r\n", "\n"), "a\n\n");
}

}  // namespace
