/*
 * Pins the exact text the JSON writer produces and holds its escaping to a slower reference kept
 * here. Small cases compare whole strings or let an independent parser read the result back. For
 * escaping, random_text builds awkward inputs, and quoted_byte_by_byte gives the answer that
 * app::json::quoted must match byte for byte. The random engines start from fixed seeds, so with
 * the same standard library a failing round comes up again.
 */
#include "app/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/utf8.h"

namespace {

using app::json::Writer;

TEST(Writer, WritesCompactObjectsAndArraysWithCommasInPlace) {
  Writer w;
  // Each kind of neighbour meets a comma decision here: a value after its key takes none, a value
  // after a closed array or object takes one, and an empty container leaves nothing between its
  // brackets.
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
  // DEL (0x7f) is above the control range that JSON requires to be escaped, so it passes through
  // as the raw byte, while 0x01 and 0x1f become four-digit escapes.
  EXPECT_EQ(app::json::quoted("a\"b\\c\n\t\r\b\f\x01\x1f\x7f"), "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\"");
  EXPECT_EQ(app::json::quoted("zażółć „x” 🐼"), "\"zażółć „x” 🐼\"");
  // The length is given because a string built from the bare literal would end at the zero byte
  // and never test it.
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
    // The parser throws on ill-formed UTF-8, so a broken byte left in q fails the test here,
    // before the text is searched.
    auto parsed = nlohmann::json::parse(q);  // valid JSON in valid UTF-8
    EXPECT_NE(parsed.get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << q;
    EXPECT_EQ(parsed.get<std::string>().find('\xff'), std::string::npos);
  }
  EXPECT_EQ(app::json::quoted("\xff"), "\"\xEF\xBF\xBD\"");
}

TEST(Writer, NumbersRoundTripAndNonFiniteIsNull) {
  // The comparison is exact, so enough digits must be written to get the same double back. 0.1 has
  // no exact binary form, and 5e-324 is the smallest positive double.
  for (double d : {0.0, 52.0, -0.5, 0.1, 1e300, 5e-324, 123456.789}) {
    Writer w;
    w.number(d);
    EXPECT_EQ(nlohmann::json::parse(w.str()).get<double>(), d) << w.str();
  }
  Writer w;
  w.begin_array().number(std::nan("")).number(std::numeric_limits<double>::infinity()).end_array();
  EXPECT_EQ(w.str(), "[null,null]");
  // Both ends of the integer range: the magnitude of the minimum does not fit in a signed 64-bit
  // value, and the maximum count would turn negative if it passed through one.
  Writer ints;
  ints.begin_array()
      .integer(std::numeric_limits<std::int64_t>::min())
      .count(std::numeric_limits<std::uint64_t>::max())
      .end_array();
  EXPECT_EQ(ints.str(), "[-9223372036854775808,18446744073709551615]");
}

TEST(Writer, OptionalsAndListsAndRawValues) {
  Writer w;
  // An empty optional still takes its place as null, and the raw value goes in unquoted but with
  // its comma like any other element.
  w.begin_array()
      .text(std::optional<std::string>())
      .integer(std::optional<std::int64_t>(4))
      .texts({"a", "b"})
      .integers({1, -2})
      .raw(R"({"x":1})")
      .end_array();
  EXPECT_EQ(w.str(), R"([null,4,["a","b"],[1,-2],{"x":1}])");
}

// The escaping as it was written first, one byte at a time: the writer's
// faster scan must give the same bytes.
std::string escaped_byte_by_byte(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    // Made unsigned first: where char is signed, bytes from 0x80 up would be negative and pass for
    // control characters.
    auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      std::size_t start = i;
      // The decoder moves i itself, so this branch skips the increment at the end of the loop. It
      // has to move i on a failure too, or the loop would not end.
      if (utf8::next(value, i) >= 0) {
        out.append(value.substr(start, i - start));
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          // Below 0x20 the high digit is 0 or 1. For 0x1f, c >> 4 gives 1 and c & 0xF gives 15, so
          // the text ends in 1f.
          out += hex[c >> 4];
          out += hex[c & 0xF];
        }
      }
    } else {
      out += char(c);
    }
    ++i;
  }
  return out;
}

std::string quoted_byte_by_byte(std::string_view value) {
  std::string out(1, '"');
  out += escaped_byte_by_byte(value);
  out += '"';
  return out;
}

// Random texts that put every kind of byte at every place of an
// eight-byte block: plain runs, quotes, backslashes, controls, DEL,
// well-formed and broken UTF-8.
std::string random_text(std::mt19937& rng) {
  // Many pieces sit at a boundary: 0x21 and 0x23 surround the quote, 0x5b and 0x5d the backslash,
  // and f4 8f bf bf is the last code point while f4 90 80 80 lies just past it. The zero byte
  // needs a counted string, as a plain literal would be empty.
  static const std::vector<std::string> pieces = {
      "a", "Errand 12 for the house", "\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "\x7f", " ", "~",
      "ż", "„", "🐼", "\xe2\x82", "\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "<a href=\"x\">", "#home",
      "\x20", "\x21", "\x23", "\x5b", "\x5d", "\x80", "\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80"};
  std::string out;
  const int count = std::uniform_int_distribution<int>(0, 30)(rng);
  for (int i = 0; i < count; ++i) {
    // Half of the draws give a plain run, a third a listed piece and a sixth one arbitrary byte,
    // which may also complete or break a sequence beside it.
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    if (kind <= 2) {
      // A plain run of any length, so that a block holds one odd byte
      // among plain ones at every place.
      const int length = std::uniform_int_distribution<int>(0, 17)(rng);
      for (int j = 0; j < length; ++j) {
        char c;
        do c = char(std::uniform_int_distribution<int>(0x20, 0x7e)(rng));
        while (c == '"' || c == '\\');
        out += c;
      }
    } else if (kind <= 4) {
      out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    } else {
      out += char(std::uniform_int_distribution<int>(0, 255)(rng));
    }
  }
  return out;
}

TEST(Writer, EscapesEveryTextAsTheByteByByteEscapingDid) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng);
    ASSERT_EQ(app::json::quoted(text), quoted_byte_by_byte(text)) << round;
    // Every start within a block, so a run ends at every place of one.
    for (std::size_t from = 1; from < 8 && from < text.size(); ++from) {
      // The cut may fall inside a multi-byte character, so both sides must also agree on how its
      // leftover bytes are replaced.
      std::string_view part = std::string_view(text).substr(from);
      ASSERT_EQ(app::json::quoted(part), quoted_byte_by_byte(part)) << round << " from " << from;
    }
  }
  // Each single byte alone, at the end of a long plain run, and inside one.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, char(b));
    // With 15 bytes before it the odd byte is the last of the second eight-byte block. With 7
    // before it, it ends the first block and plain bytes follow.
    for (const std::string& text : {one, std::string(15, 'x') + one, std::string(7, 'x') + one + std::string(9, 'y')}) {
      ASSERT_EQ(app::json::quoted(text), quoted_byte_by_byte(text)) << b;
    }
  }
}

TEST(Writer, KeysAreWrittenAsEscapedTexts) {
  std::mt19937 rng(1219);
  std::vector<std::string> names = {"", "date", "note_html", std::string(59, 'k'), std::string(60, 'k'),
                                    std::string(61, 'k'), std::string(200, 'k'), "a\"b", "ż", "\xff", "tab\t"};
  for (int i = 0; i < 2000; ++i) names.push_back(random_text(rng));
  for (const std::string& name : names) {
    Writer w;
    // The same name is used twice on purpose: the writer keeps both members, and the second shows
    // the comma before a key.
    w.begin_object().key(name).integer(1).key(name).null().end_object();
    const std::string q = quoted_byte_by_byte(name) + ":";
    std::string expected(1, '{');
    expected += q;
    expected += "1,";
    expected += q;
    expected += "null}";
    ASSERT_EQ(w.str(), expected) << name;
  }
}

}  // namespace
