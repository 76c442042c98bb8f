// The JSON door of sync: nesting bounded before parsing, and the one reader
// of whole numbers.
#include "core/sync/state/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace state = corvane::sync::state;
using nlohmann::json;

TEST(JsonInt, OnlyJsonIntegersWithinSigned64Bits) {
  // The cases stand on both sides of each bound: 2^63 - 1 is read and 2^63 is not. "1.0", "1e3"
  // and "-0.0" parse as floating point, so they give none even though their values are whole.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"-1", -1},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},   // unsigned above the signed range
      {"18446744073709551615", {}},  // the largest unsigned
      {"1.0", {}},
      {"1e3", {}},
      {"-0.0", {}},
      {"\"1\"", {}},
      {"true", {}},
      {"null", {}},
      {"[1]", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(state::json_int(json::parse(text)), expected) << text;
}

TEST(ParseJson, DepthIsBoundedBeforeParsing) {
  EXPECT_EQ(state::json_depth("1"), 0);
  EXPECT_EQ(state::json_depth("[[1],{\"a\":[]}]"), 3);
  // Only the outer array and the object count, hence 2. The escaped quote keeps the second string
  // open, so the brackets after it are still text, as are those in the key and its value.
  EXPECT_EQ(state::json_depth(R"(["[[[[", "\"[[", {"k]": "}"}])"), 2);
  EXPECT_TRUE(state::parse_json("[[1]]", 2).has_value());
  EXPECT_FALSE(state::parse_json("[[[1]]]", 2).has_value());
  // A million levels exceed the default limit of 16, so the text is refused by the scan and never
  // reaches the parser.
  EXPECT_FALSE(state::parse_json(std::string(1'000'000, '[') + std::string(1'000'000, ']')).has_value());
  EXPECT_FALSE(state::parse_json("not json").has_value());
  // A second value after the first is an error, since the parser expects the input to end there.
  EXPECT_FALSE(state::parse_json("1 2").has_value());
  // The depth here is 0, so it is the parser that refuses the byte 0xff as invalid UTF-8.
  EXPECT_FALSE(state::parse_json("\"\xff\"").has_value());
  EXPECT_EQ(*state::parse_json(" {\"a\": [1, 2]} "), json::parse(R"({"a":[1,2]})"));
}

TEST(Compact, NoSpacesAndInvalidUtf8Replaced) {
  // Keys come out sorted, because json keeps its objects in an ordered map: "b" is first in the
  // input and last in the output.
  EXPECT_EQ(state::compact(json::parse(R"({ "b": [1, 2], "a": null })")), R"({"a":null,"b":[1,2]})");
  // The value is built directly because the parser would refuse this byte. The three bytes
  // expected in its place are U+FFFD in UTF-8.
  EXPECT_EQ(state::compact(json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

// Plain values, written without the serializer, read as the serializer
// writes them.
TEST(Compact, PlainValuesAsTheSerializerWritesThem) {
  const json values[] = {nullptr,
                         true,
                         false,
                         0,
                         -1,
                         std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::uint64_t>::max(),
                         "",
                         "plain text 1",
                         "quote \" and \\",
                         "tab\tnew\nline",
                         std::string("nul\0", 4),
                         "\x7f",
                         "zażółć",
                         1.5,
                         json::array({1, "a"})};
  // Keep these values valid UTF-8: the failure message uses the strict dump, which throws on a bad
  // byte.
  for (const json& v : values)
    EXPECT_EQ(state::compact(v), v.dump(-1, ' ', false, json::error_handler_t::replace)) << v.dump();
}

}  // namespace
