// The export's JSON writer gives byte for byte the text of nlohmann's own
// writer, two spaces a level, on random values: nested objects and arrays,
// texts with quotes, backslashes, control characters, every length of
// UTF-8 sequence and bytes that are not UTF-8, numbers of every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/store/export_json.h"

namespace {

using Json = nlohmann::json;

// Joins up to seven pieces, possibly none, drawn with repetition. Neighbours can merge: a lone
// \xC3 followed by \x80 makes one well-formed character, while \xC3 before "a" stays broken, so
// the writer meets faults in the middle of a text as well as at its end.
std::string random_text(std::mt19937& rng) {
  // The entry at index 10 only holds a place and is never written out, because the loop below puts
  // a NUL byte there instead. A piece inserted ahead of it must move that index too.
  static const char* const pieces[] = {"a", "Call Anna", " ", "\"", "\\", "\n", "\t", "\r", "\b", "\f",
                                       "(NUL)", "\x01", "\x1f", "\x7f", "é", "日本",
                                       "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xBF",
                                       "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                       "\xF5", "\xFF", "\xEF\xBF\xBD", "/", "#work", "<b>"};
  std::string out;
  const int n = static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    const std::size_t k = rng() % (sizeof pieces / sizeof *pieces);
    if (k == 10) {  // a NUL byte, which a C string cannot hold
      out += '\0';
    } else {
      out += pieces[k];
    }
  }
  return out;
}

// Cases 0 to 6 are plain values, 7 and 8 are containers. Beyond depth 3 only the first seven can
// be drawn, which ends the recursion: containers stand at depths 0 to 3, and the deepest values at
// 4.
Json random_value(std::mt19937& rng, int depth) {
  switch (rng() % (depth > 3 ? 7 : 9)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng()) * 4096;
    case 3: {
      const std::int64_t edges[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max()};
      return edges[rng() % 4];
    }
    // The largest unsigned value does not fit a signed 64-bit integer, so a writer that sent every
    // integer through the signed path would fail here.
    case 4: return rng() % 2 ? Json(std::numeric_limits<std::uint64_t>::max()) : Json(std::uint64_t{rng()});
    case 5: {
      const double reals[] = {0.5, -0.0, 1e300, 3.14159, 51.5074, -0.1275, 1.0};
      return reals[rng() % 7];
    }
    case 6: return random_text(rng);
    case 7: {
      Json a = Json::array();
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // Equal random keys overwrite each other, so the object may end up with fewer members than
      // were drawn.
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) o[random_text(rng)] = random_value(rng, depth + 1);
      return o;
    }
  }
}

// Goes to the library's internal serializer because the public dump has no parameter for a
// starting indentation.
std::string by_nlohmann(const Json& value, unsigned indent) {
  std::string out;
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, true, false, 2, indent);
  return out;
}

TEST(ExportJson, SameTextAsNlohmannOnRandomValues) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 3000; ++round) {
    const Json value = random_value(rng, 0);
    // Runs through 0, 2, 4 and 6.
    const unsigned indent = 2 * static_cast<unsigned>(round % 4);
    std::string mine;
    store::put_pretty_json(mine, value, indent);
    ASSERT_EQ(mine, by_nlohmann(value, indent)) << "round " << round;
    // At no indentation the public dump can be asked directly, which also checks that by_nlohmann
    // passes the right arguments.
    if (indent == 0) {
      ASSERT_EQ(mine, value.dump(2, ' ', false, Json::error_handler_t::replace)) << "round " << round;
    }
  }
}

TEST(ExportJson, WellFormedUtf8IsTold) {
  struct Case {
    const char* text;
    bool utf8;
  };
  // Sets the last accepted sequences beside the first refused ones: overlong forms, a surrogate,
  // values past U+10FFFF, stray continuation bytes and sequences cut short.
  const Case cases[] = {
      {"", true},           {"plain", true},          {"é日本", true},      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true}, {"\xEF\xBF\xBD", true}, {"\xC3", false},   {"\xC0\xAF", false},
      {"\xC1\xBF", false},  {"\xE0\x9F\xBF", false},  {"\xED\xA0\x80", false}, {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false}, {"\x80", false}, {"a\xE2\x82", false},
      {"\xE2\x82\xAC", true}, {"\xE2\x28\xA1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store::is_utf8(c.text), c.utf8) << c.text;
}

}  // namespace
