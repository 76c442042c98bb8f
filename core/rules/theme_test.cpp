/*
 * Checks the JSON that theme::catalog() returns: the order of its lists, the colours of each
 * variant, some exact values, and that a caller may alter what it got. Each test asks for its own
 * catalogue and walks it as plain JSON. Several checks pick entries by index, so they rely on the
 * order that the first test pins down.
 */
#include "core/rules/theme.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::vector<std::string> ids(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.at("id").get<std::string>());
  return out;
}

TEST(ThemeCatalog, ListsBuiltInsThenPackEntries) {
  const auto c = theme::catalog();
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(ids(c["themes"]), (std::vector<std::string>{"bamboo", "night", "paper", "winter"}));
  EXPECT_EQ(ids(c["icons"]),
            (std::vector<std::string>{"bamboo", "night", "paper", "dawn", "winter"}));
  for (const char* list : {"themes", "icons"}) {
    const auto& entries = c[list];
    // Stops before the last entry, which is the seasonal one checked below; `i + 1 < size` also
    // holds up for an empty list, where `size - 1` would wrap round.
    for (size_t i = 0; i + 1 < entries.size(); ++i)
      EXPECT_FALSE(entries[i].contains("season")) << list << " " << i;
    EXPECT_EQ(entries.back().at("season"), "Winter") << list;
  }
  ASSERT_EQ(c["packs"].size(), 1u);
  EXPECT_EQ(c["packs"][0]["name"], "Winter");
  EXPECT_FALSE(c["packs"][0]["theme"].contains("season"));
}

TEST(ThemeCatalog, EveryVariantNamesEveryToken) {
  const auto c = theme::catalog();
  const std::vector<std::string> tokens = {
      "air",  "shade", "card", "ink",  "muted", "line", "field_line", "current",
      "on_current", "alarm", "joy", "culm", "node", "earth", "done", "open"};
  ASSERT_EQ(c["tokens"].get<std::vector<std::string>>(), tokens);
  const std::set<std::string> known(tokens.begin(), tokens.end());
  const std::regex colour("#[0-9a-f]{6}");
  for (const auto& t : c["themes"]) {
    const std::string id = t["id"];
    for (const char* variant : {"light", "dark"}) {
      // `t` is const, and `[]` on a const JSON object needs the key to exist, so `contains` has to
      // come first.
      if (!t.contains(variant)) continue;
      // The equal count and the lookup of every token together rule out both missing and extra
      // keys. A missing token reads as "", which the pattern refuses.
      ASSERT_EQ(t[variant].size(), tokens.size()) << id << " " << variant;
      for (const auto& token : tokens)
        EXPECT_TRUE(std::regex_match(t[variant].value(token, ""), colour)) << id << " " << token;
    }
    // The high-contrast variants may name just some of the tokens, or none, so only the names and
    // colours present are checked.
    for (const char* variant : {"high_light", "high_dark"}) {
      if (!t.contains(variant)) continue;
      for (const auto& [token, value] : t[variant].items()) {
        EXPECT_TRUE(known.count(token)) << id << " " << token;
        EXPECT_TRUE(std::regex_match(value.get<std::string>(), colour)) << id << " " << token;
      }
    }
  }
}

TEST(ThemeCatalog, NightIsDarkOnly) {
  const auto c = theme::catalog();
  for (const auto& t : c["themes"]) {
    const bool night = t["id"] == "night";
    EXPECT_EQ(t.contains("light"), !night) << t["id"];
    EXPECT_EQ(t.contains("high_light"), !night) << t["id"];
    // An entry without `dark_only` counts as false, so the other themes may leave the key out.
    EXPECT_EQ(t.value("dark_only", false), night) << t["id"];
    EXPECT_TRUE(t.contains("dark")) << t["id"];
  }
}

TEST(ThemeCatalog, SampleColoursAndTexts) {
  const auto c = theme::catalog();
  const auto& themes = c["themes"];
  EXPECT_EQ(themes[0]["light"]["air"], "#fafcf7");
  EXPECT_EQ(themes[0]["high_dark"]["joy"], "#ffc0a0");
  EXPECT_EQ(themes[1]["name"], "Night Grove");
  EXPECT_EQ(themes[1]["dark"]["open"], "#b49ae6");
  EXPECT_TRUE(themes[1]["high_dark"].empty());
  // A braced pair inside braces builds an object with one key; the two bare strings compared with
  // `sky` below build an array.
  EXPECT_EQ(themes[2]["high_dark"], (nlohmann::json{{"muted", "#b9af9d"}}));
  EXPECT_EQ(themes[3]["dark"]["field_line"], "#5d7790");
  EXPECT_TRUE(themes[3]["high_dark"].empty());
  const auto& icons = c["icons"];
  EXPECT_EQ(icons[3]["sky"], (nlohmann::json{"#ffd9b0", "#f09a7a"}));
  EXPECT_EQ(icons[3]["motif"], "sun");
  EXPECT_EQ(icons[1]["motif"], "stars");
  EXPECT_EQ(icons[4]["motif"], "snow");
  EXPECT_EQ(icons[4]["smile"], "#21607f");
}

TEST(ThemeCatalog, EachCallIsFresh) {
  auto first = theme::catalog();
  EXPECT_EQ(first, theme::catalog());
  first["themes"].clear();
  EXPECT_EQ(theme::catalog()["themes"].size(), 4u);
}

}  // namespace
