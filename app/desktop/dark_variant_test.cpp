// Which appearance asks GTK for its dark variant.
#include "app/desktop/dark_variant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using app::desktop::looks_dark;
using app::desktop::theme_always_dark;

// Each theme stands for one shape of entry: both colour sets, no "light" key, or a "light" of
// null. The name goes in unchecked, so a case can ask for one the catalogue lacks, such as "gone".
json view(const std::string& theme) {
  return json{{"theme", theme},
              {"themes", json::array({
                             json{{"id", "bamboo"}, {"light", json{{"air", "#fafcf7"}}}, {"dark", json{{"air", "#131d18"}}}},
                             json{{"id", "night"}, {"dark", json{{"air", "#101b2b"}}}},
                             json{{"id", "dusk"}, {"light", nullptr}, {"dark", json{{"air", "#000000"}}}},
                             json{{"id", "paper"}, {"light", json{{"air", "#fbf8f1"}}}, {"dark", json{{"air", "#1d1a15"}}}},
                             json{{"id", "night-x"}, {"dark", json{{"air", "#101b2b"}}}},
                         })}};
}

// Bamboo and paper run under both system wishes and must come out equal to the wish, while night
// stays dark under either. The last two rows hold a null view and a numeric "theme" with no
// catalogue: both must give false, and an exception would fail the test.
TEST(DarkVariant, OnlyAThemeWithoutLightColoursOrTheSystemMakesTheAppDark) {
  struct Case {
    json appearance;
    bool system_dark;
    bool dark;
  } cases[] = {
      {view("bamboo"), false, false},
      {view("bamboo"), true, true},
      {view("paper"), false, false},
      {view("paper"), true, true},
      {view("night"), false, true},
      {view("night"), true, true},
      {view("dusk"), false, true},       // a light set of null is none
      {view("night-x"), false, false},   // never painted: the sheet's own colours
      {view("gone"), false, false},      // not in the catalogue
      {json(), false, false},
      {json{{"theme", 3}}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_dark(c.appearance, c.system_dark), c.dark) << c.appearance.dump() << " " << c.system_dark;
  }
  // Asked without the system's wish, so a true here can come from the theme alone.
  EXPECT_TRUE(theme_always_dark(view("night")));
  EXPECT_FALSE(theme_always_dark(view("bamboo")));
}

}  // namespace
