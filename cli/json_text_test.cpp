// Reading JSON from outside: half surrogate pairs mended, integers too
// long for 64 bits written back as they came, and arrays read element by
// element.
#include "cli/json_text.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// Random JSON strings made of escapes and plain characters: mending keeps
// every character as the JSON reader reads it, and only each surrogate
// escape without its partner becomes U+FFFD.
TEST(JsonText, MendingChangesOnlyTheLoneHalvesOfPairs) {
  struct Piece {
    std::string written;
    std::string read;  // as UTF-8; empty for the surrogate halves
    int half;          // 1 high, 2 low, 0 neither
  };
  const Piece pieces[] = {
      {"a", "a", 0},           {"\\\"", "\"", 0},       {"\\\\", "\\", 0},          {"\\u0041", "A", 0},
      {"\\\\ud83d", "\\ud83d", 0}, {"\xC3\xA9", "\xC3\xA9", 0}, {"\\ud83d", "", 1}, {"\\uDBFF", "", 1},
      {"\\ude00", "", 2},      {"\\uDC00", "", 2},      {"\\n", "\n", 0},
  };
  const std::string fffd = "\xEF\xBF\xBD";
  std::mt19937 random(20261224);
  for (int round = 0; round < 2000; ++round) {
    std::vector<const Piece*> chosen(random() % 8);
    for (const Piece*& p : chosen) p = &pieces[random() % std::size(pieces)];
    std::string text = "\"", expected;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      text += chosen[i]->written;
      if (chosen[i]->half == 0) {
        expected += chosen[i]->read;
      } else if (chosen[i]->half == 1 && i + 1 < chosen.size() && chosen[i + 1]->half == 2) {
        expected += json::parse("\"" + chosen[i]->written + chosen[i + 1]->written + "\"").get<std::string>();
        text += chosen[++i]->written;
      } else {
        expected += fffd;
      }
    }
    text += "\"";
    std::optional<std::string> mended = cli::mend_lone_surrogates(text);
    const bool lone = expected.find(fffd) != std::string::npos;
    EXPECT_EQ(mended.has_value(), lone) << text;
    EXPECT_EQ(cli::parse_json(mended.value_or(text)).get<std::string>(), expected) << text;
  }
}

TEST(JsonText, KeptIntegersAreWrittenAsTheyCame) {
  const std::pair<std::string, std::string> cases[] = {
      {"[99999999999999999999]", "[99999999999999999999]"},
      {"-18446744073709551617", "-18446744073709551617"},
      {R"({"b":[1,{"c":18446744073709551616}],"a":-99999999999999999999})",
       R"({"a":-99999999999999999999,"b":[1,{"c":18446744073709551616}]})"},
      {R"({"z":{},"a":[], "n":18446744073709551615, "f":1.5})", R"({"a":[],"f":1.5,"n":18446744073709551615,"z":{}})"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(cli::dump_json(cli::parse_json(text)), written) << text;
  // Text that is not UTF-8 comes out as replacement characters, beside a
  // kept integer as anywhere else.
  json value = {{"k", "a\xff"}, {"n", cli::parse_json("99999999999999999999")}};
  EXPECT_EQ(cli::dump_json(value), "{\"k\":\"a\xEF\xBF\xBD\",\"n\":99999999999999999999}");
}

std::vector<std::string> elements_of(std::string_view array) {
  std::vector<std::string> out;
  cli::ArrayElements elements(array);
  while (std::optional<std::string_view> e = elements.next()) out.emplace_back(*e);
  return out;
}

TEST(JsonText, AnArrayIsReadElementByElement) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[]", {}},
      {" \t[ \r\n ] ", {}},
      {"[1]", {"1"}},
      {R"([ 1 , "a,]" , {"x":[1,{"y":"}"}]} , [] , null ])", {"1", R"("a,]")", R"({"x":[1,{"y":"}"}]})", "[]", "null"}},
      {R"(["\"],", "\\", "\\\"]"])", {R"("\"],")", R"("\\")", R"("\\\"]")"}},
      {R"([[[]],[{}],{"a":[]}])", {"[[]]", "[{}]", R"({"a":[]})"}},
      {R"([-1.5e3,true,false])", {"-1.5e3", "true", "false"}},
  };
  for (const auto& [text, elements] : cases) {
    ASSERT_TRUE(json::accept(text)) << text;
    EXPECT_EQ(elements_of(text), elements) << text;
  }
}

// Random arrays, written compactly and spread out: each element read alone
// is the value the whole array holds at its place.
TEST(JsonText, EachElementReadsAsTheArrayHoldsIt) {
  std::mt19937 random(7);
  std::function<json(int)> value = [&](int depth) -> json {
    switch (random() % (depth > 3 ? 4 : 6)) {
      case 0: return static_cast<std::int64_t>(random()) - (1 << 30);
      case 1: {
        std::string s;
        for (int n = random() % 6; n > 0; --n) s += "a,[]{}\"\\: \n"[random() % 11];
        return s;
      }
      case 2: return random() % 2 == 0;
      case 3: return nullptr;
      case 4: {
        json a = json::array();
        for (int n = random() % 4; n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (int n = random() % 4; n > 0; --n) o[std::string(1, "k,]\""[random() % 4])] = value(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 500; ++round) {
    json array = json::array();
    for (int n = random() % 6; n > 0; --n) array.push_back(value(1));
    for (const std::string& text : {array.dump(), array.dump(round % 4)}) {
      std::vector<std::string> elements = elements_of(text);
      ASSERT_EQ(elements.size(), array.size()) << text;
      for (std::size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(json::parse(elements[i]), array[i]) << text;
    }
  }
}

}  // namespace
