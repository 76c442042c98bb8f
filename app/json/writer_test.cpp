#include "app/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

using app::json::Writer;

TEST(Writer, WritesCompactObjectsAndArraysWithCommasInPlace) {
  Writer w;
  w.begin_object()
      .field("date", "2026-03-01")
      .field("rev", std::int64_t{-3})
      .field("touched", std::uint64_t{7})
      .key("tasks")
      .begin_array()
      .begin_object()
      .field("done", true)
      .key("note")
      .null()
      .end_object()
      .begin_array()
      .end_array()
      .integer(1)
      .end_array()
      .key("empty")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(w.str(),
            R"({"date":"2026-03-01","rev":-3,"touched":7,"tasks":[{"done":true,"note":null},[],1],"empty":{}})");
}

TEST(Writer, EscapesQuotesBackslashesAndControlsAndKeepsOtherCharacters) {
  EXPECT_EQ(app::json::quoted("a\"b\\c\n\t\r\b\f\x01\x1f\x7f"), "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\"");
  EXPECT_EQ(app::json::quoted("zażółć „x” 🐼"), "\"zażółć „x” 🐼\"");
  EXPECT_EQ(app::json::quoted(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(Writer, ReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xc3", "a\xEF\xBF\xBD"},                   // cut sequence at the end
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong
      {"\xed\xa0\x80x", "\xEF\xBF\xBD"},            // surrogate (at least one replacement)
      {"ok\xe2\x82", "ok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string q = app::json::quoted(c.in);
    auto parsed = nlohmann::json::parse(q);  // valid JSON in valid UTF-8
    EXPECT_NE(parsed.get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << q;
    EXPECT_EQ(parsed.get<std::string>().find('\xff'), std::string::npos);
  }
  EXPECT_EQ(app::json::quoted("\xff"), "\"\xEF\xBF\xBD\"");
}

TEST(Writer, NumbersRoundTripAndNonFiniteIsNull) {
  for (double d : {0.0, 52.0, -0.5, 0.1, 1e300, 5e-324, 123456.789}) {
    Writer w;
    w.number(d);
    EXPECT_EQ(nlohmann::json::parse(w.str()).get<double>(), d) << w.str();
  }
  Writer w;
  w.begin_array().number(std::nan("")).number(std::numeric_limits<double>::infinity()).end_array();
  EXPECT_EQ(w.str(), "[null,null]");
  Writer ints;
  ints.begin_array()
      .integer(std::numeric_limits<std::int64_t>::min())
      .count(std::numeric_limits<std::uint64_t>::max())
      .end_array();
  EXPECT_EQ(ints.str(), "[-9223372036854775808,18446744073709551615]");
}

TEST(Writer, OptionalsAndListsAndRawValues) {
  Writer w;
  w.begin_array()
      .text(std::optional<std::string>())
      .integer(std::optional<std::int64_t>(4))
      .texts({"a", "b"})
      .integers({1, -2})
      .raw(R"({"x":1})")
      .end_array();
  EXPECT_EQ(w.str(), R"([null,4,["a","b"],[1,-2],{"x":1}])");
}

}  // namespace
