/*
 * Answers lookups over two constant tables: an id gives its catalogue row, and a step count gives
 * the furthest place. The tables are tied together by index, since the last field of an item is a
 * position in kPlaces.
 */
#include "core/rules/world.h"

namespace world {
namespace {

// Moving or inserting a place changes what these last numbers mean: "bow" has 1, so it waits for
// Misty Bridge at 5 steps.
constexpr std::array<Item, 20> kCatalogue = {{
    {"flower", "Flower", "head", 30, 0},
    {"scarf", "Red scarf", "neck", 40, 0},
    {"lantern", "Paper lantern", "garden", 50, 0},
    {"stones", "Stepping stones", "garden", 60, 0},
    {"glasses", "Round glasses", "face", 80, 0},
    {"straw", "Straw hat", "head", 100, 1},
    {"pond", "Lily pond", "garden", 140, 1},
    {"bow", "Bow tie", "neck", 120, 1},
    {"tea", "Tea table", "garden", 160, 2},
    {"leafcap", "Leaf cap", "head", 150, 2},
    {"blossom", "Blossom tree", "garden", 240, 3},
    {"shades", "Sunglasses", "face", 200, 3},
    {"fireflies", "Fireflies", "garden", 260, 3},
    {"towel", "Bath towel", "head", 220, 4},
    {"kite", "Kite", "garden", 300, 4},
    {"beanie", "Woolly hat", "head", 280, 5},
    {"snowpanda", "Snow panda", "garden", 340, 5},
    {"bell", "Temple bell", "neck", 380, 6},
    {"crown", "Bamboo crown", "head", 600, 7},
    {"telescope", "Telescope", "garden", 500, 7},
}};

// Must stay sorted by steps and start at 0, because `region` relies on both.
constexpr std::array<Place, 8> kPlaces = {{
    {"Bamboo Valley", 0, "Where every walk begins. The stalks here hum when the wind is right."},
    {"Misty Bridge", 5, "An old bridge over a river nobody has seen. Something down there laughs."},
    {"Tea Terraces", 15, "Green steps down the hillside. The farmers pay in warm cups."},
    {"Moon Lake", 30, "So still that there are two moons. The panda waves at both."},
    {"Hot Springs", 55, "Warm water, cold air, no hurry. Monkeys insist on sharing."},
    {"Snow Pass", 90, "Every footprint is the first. The panda turns around to admire them."},
    {"Cloud Temple", 140, "Bells above the weather. Nobody rings them; they just know."},
    {"Star Peak", 200, "As high as a path can go. From here every day you finished is a light below."},
}};

}  // namespace

const std::array<Item, 20>& catalogue() { return kCatalogue; }
const std::array<Place, 8>& places() { return kPlaces; }

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const Item* find(std::string_view id) {
  for (const Item& item : kCatalogue)
    if (item.id == id) return &item;
  return nullptr;
}

// The last place whose `at` fits wins: 199 steps pass 140 but not 200, which gives index 6.
std::size_t region(std::uint64_t steps) {
  std::size_t reached = 0;
  for (std::size_t i = 0; i < kPlaces.size(); ++i)
    if (kPlaces[i].at <= steps) reached = i;
  return reached;
}

}  // namespace world
