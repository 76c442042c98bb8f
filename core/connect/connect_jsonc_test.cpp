/*
 * Checks the text layer beneath the configuration editor, on strings alone with no file touched.
 * Tolerant parsing comes first, then the scanners that turn text into offsets, then the two edits
 * that insert or cut a member at such offsets. The edits are compared as whole strings, because
 * comments, spacing and line endings around the change must survive. Most tests walk a table of
 * inputs and expected results, so a new edge case is usually one more row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/connect/connect.h"

namespace {

using nlohmann::json;

// Each row fills either want or why, not both. An empty input still has a non-empty want, "{}", so
// an empty want can stand for failure without ambiguity.
struct ReadCase {
  const char* name;
  std::string text;
  std::string want;  // the parsed value as compact JSON, or "" for an error
  std::string why;   // the start of the reason when it fails
};

TEST(ReadConfig, ReadsCommentsAndTrailingCommas) {
  const ReadCase cases[] = {
      {"empty", "", "{}", ""},
      {"blank", " \r\n\t\f ", "{}", ""},
      {"plain", R"({"a": [1, 2]})", R"({"a":[1,2]})", ""},
      {"line comment", "{\"a\": 1 // one\n}", R"({"a":1})", ""},
      {"block comment", "/* head */ {\"a\": /* x */ 1}", R"({"a":1})", ""},
      {"trailing commas", "{\"a\": [1, 2,], \"b\": {\"c\": 3,},}", R"({"a":[1,2],"b":{"c":3}})", ""},
      {"comma then comment", "{\"a\": 1, // last\n}", R"({"a":1})", ""},
      {"comment marks in strings", R"({"u": "http://x/*y*/", "q": "a\"//b"})",
       R"({"q":"a\"//b","u":"http://x/*y*/"})", ""},
      {"comma inside a string", R"({"a": ",}"})", R"({"a":",}"})", ""},
      {"byte order mark", "\xEF\xBB\xBF{\"a\": 1}", R"({"a":1})", ""},
      {"crlf", "{\r\n  \"a\": 1,\r\n}\r\n", R"({"a":1})", ""},
      {"unterminated block comment", "{\"a\": 1} /* open", R"({"a":1})", ""},
      {"array top level", "[1,]", "[1]", ""},
      {"only comments", "// nothing here\n/* nor here */", "", "it holds only comments"},
      {"not json", "{\"a\": }", "", "it is not valid JSON (parse error at line 1, column 7"},
      {"second line", "{\n  \"a\": 1\n  \"b\": 2\n}", "", "it is not valid JSON (parse error at line 3"},
      {"bad utf-8", "{\"a\": \"\xff\"}", "", "it is not valid JSON ("},
      {"too deep", std::string(300, '[') + std::string(300, ']'), "", "it is nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = connect::read_config(c.text);
    // A successful parse has at least one character when dumped, even for an empty object, so this
    // test cannot mistake a success for an expected error.
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().substr(0, c.why.size()), c.why) << got.error();
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      // The dump puts keys in sorted order, not in the order of the text: the row that writes "u"
      // before "q" expects "q" first.
      EXPECT_EQ(got->dump(), c.want);
    }
  }
}

TEST(ReadConfig, ParserMessageKeepsLineAndColumn) {
  auto got = connect::read_config("{\n  \"a\": 1 2\n}");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("line 2, column"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().find("[json.exception"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().back(), ')');
}

// The result is the offset of the first character that is neither blank nor in a comment, or the
// text's length if there is none. In " // c\n x" the comment ends at the newline, offset 5, and
// the x is at 7. A lone slash stops the scan.
TEST(SkipBlank, PassesBlanksAndComments) {
  const struct {
    std::string text;
    std::size_t from, want;
  } cases[] = {
      {"  x", 0, 2},
      {"x", 0, 0},
      {" // c\n x", 0, 7},
      {"//c", 0, 3},
      {"/* a */\t/* b */x", 0, 15},
      {"/* open", 0, 7},
      {"/x", 0, 0},
      {"a  ", 1, 3},
      {"\r\n\f\"", 0, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(connect::skip_blank(c.text, c.from), c.want) << c.text;
}

TEST(Members, FindsKeysAndValueRanges) {
  std::string text =
      "{ \"s\": \"x}\" , \"o\": {\"n\": [1, \"]\"]} /* } */, \"k\\u0041\": 12 // c\n, \"t\":true}";
  auto list = connect::members(text, 0);
  ASSERT_EQ(list.size(), 4u);
  // Ranges are half open: value_end is one past the last character, so the difference is the
  // length. Blanks and comments after a value stay outside it, which is why 12 comes back without
  // its trailing space.
  auto value = [&](std::size_t i) {
    return text.substr(list[i].value_start, list[i].value_end - list[i].value_start);
  };
  EXPECT_EQ(*list[0].key, "s");
  EXPECT_EQ(value(0), "\"x}\"");
  EXPECT_EQ(*list[1].key, "o");
  EXPECT_EQ(value(1), "{\"n\": [1, \"]\"]}");
  EXPECT_EQ(*list[2].key, "kA");
  EXPECT_EQ(value(2), "12");
  // key holds the decoded name, kA, but key_start is an offset into the raw text, at the opening
  // quote. The escaped spelling with both quotes takes 9 characters there.
  EXPECT_EQ(text.substr(list[2].key_start, 9), "\"k\\u0041\"");
  EXPECT_EQ(value(3), "true");
  EXPECT_TRUE(connect::members("{}", 0).empty());
  EXPECT_TRUE(connect::members("{ /* none */ }", 0).empty());
  // \q is not a JSON escape, so the name cannot be decoded. The member is still listed, with an
  // empty key, so the count of members stays right.
  auto bad = connect::members("{\"\\q\": 1}", 0);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_FALSE(bad[0].key.has_value());
}

TEST(InsertFirst, FollowsTheLayoutAroundIt) {
  const struct {
    const char* name;
    std::string text;
    // Offset of the brace to insert after. In the nested rows it is 9: brace, newline, two spaces,
    // "s" in quotes, colon and space fill 0 to 8.
    std::size_t open;
    // Tells whether the object already holds a member, and so whether a comma must follow the new
    // one.
    bool has;
    std::string want;
  } cases[] = {
      {"like the first member", "{\n    \"a\": 1\n}", 0, true, "{\n    M,\n    \"a\": 1\n}"},
      {"crlf first member", "{\r\n  \"a\": 1\r\n}", 0, true, "{\r\n  M,\r\n  \"a\": 1\r\n}"},
      {"blank lines before the first", "{\n\n  \"a\": 1}", 0, true, "{\n  M,\n\n  \"a\": 1}"},
      {"same line", "{ \"a\": 1 }", 0, true, "{ M, \"a\": 1 }"},
      {"no blank", "{\"a\":1}", 0, true, "{M,\"a\":1}"},
      {"empty", "{}", 0, false, "{M}"},
      {"empty with space", "{ }", 0, false, "{M }"},
      {"empty on lines", "{\n}", 0, false, "{\n  M\n}"},
      {"empty nested", "{\n  \"s\": {\n  }\n}", 9, false, "{\n  \"s\": {\n    M\n  }\n}"},
      {"empty nested crlf elsewhere", "{\r\n\t\"s\": {\n\t}\r\n}", 9, false, "{\r\n\t\"s\": {\r\n\t  M\n\t}\r\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.text[c.open], '{');
    // The new member copies the first member's indentation; an empty object spread over lines uses
    // its closing brace's indentation plus two spaces. The last row shows that the line ending
    // follows the rest of the text, \r\n, even where this object has a bare \n.
    EXPECT_EQ(connect::insert_first(c.text, c.open, c.has, "M"), c.want);
  }
}

TEST(Remove, CutsTheMemberWithItsCommaAndLines) {
  const struct {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"only member", "{\n  \"mcpServers\": {\n    \"corvane\": {\"command\": \"/x\"}\n  }\n}",
       "{\n  \"mcpServers\": {\n  }\n}"},
      {"middle of three",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"corvane\": 2,\n    \"b\": 3\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": 3\n  }\n}"},
      {"last of two", "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"corvane\": 2\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"a\": 1\n  }\n}"},
      {"first of two", "{\n  \"mcpServers\": {\n    \"corvane\": 2,\n    \"a\": 1\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"a\": 1\n  }\n}"},
      {"many lines", "{\n \"mcpServers\": {\n  \"corvane\": {\n   \"args\": [\n    \"mcp\"\n   ]\n  }\n }\n}",
       "{\n \"mcpServers\": {\n }\n}"},
      {"one line", R"({"mcpServers": {"a": 1, "corvane": {}, "b": 2}})", R"({"mcpServers": {"a": 1,  "b": 2}})"},
      {"one line last", R"({"mcpServers": {"a": 1, "corvane": {}}})", R"({"mcpServers": {"a": 1}})"},
      {"comment before comma", "{\"mcpServers\": {\n  \"corvane\": 1 /* c */,\n  \"a\": 2\n}}",
       "{\"mcpServers\": {\n   /* c */\n  \"a\": 2\n}}"},
      {"comment after previous comma", "{\"mcpServers\": {\n  \"a\": 2, // two\n  \"corvane\": 1\n}}",
       "{\"mcpServers\": {\n  \"a\": 2 // two\n}}"},
      {"crlf", "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n    \"corvane\": 2,\r\n    \"b\": 3\r\n  }\r\n}",
       "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n    \"b\": 3\r\n  }\r\n}"},
      {"last duplicate wins", R"({"mcpServers": {"corvane": 1, "corvane": 2}})",
       R"({"mcpServers": {"corvane": 1}})"},
      {"nested corvane left alone", R"({"x": {"corvane": 1}, "mcpServers": {"corvane": 2}})",
       R"({"x": {"corvane": 1}, "mcpServers": {}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key names the enclosing object; the member cut is "corvane" directly inside it. One call
    // cuts one copy, the last, so a text with duplicates still holds the earlier ones afterwards.
    auto got = connect::remove(c.text, "mcpServers");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  // No value means there was nothing to cut, which a caller can tell apart from an edited text. A
  // top level that is not an object gives the same answer.
  EXPECT_FALSE(connect::remove(R"({"mcpServers": {"a": 1}})", "mcpServers").has_value());
  EXPECT_FALSE(connect::remove(R"({"other": {"corvane": 1}})", "mcpServers").has_value());
  EXPECT_FALSE(connect::remove("[]", "mcpServers").has_value());
}

}  // namespace
