// The panda's world: the shop's catalogue of twenty items, each with its
// cost and the place that must be reached before it can be bought, and the
// eight places of the walk with the steps they need. Fixed tables compiled
// into the core; any thread may read them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace world {

// One row of the catalogue. `kind` is the slot: "head", "neck" and "face"
// items are worn alone in their slot, any number of "garden" items can be
// out at once.
struct Item {
  std::string_view id;    // the stored key of a purchase
  std::string_view name;  // English, translated when shown
  std::string_view kind;
  std::uint64_t cost = 0;
  std::size_t place = 0;  // index of the place to reach first
};

// One place of the walk: reached once the panda has walked `at` steps.
struct Place {
  std::string_view name;   // English, translated when shown
  std::uint64_t at = 0;
  std::string_view story;  // English, translated when shown
};

// The catalogue in the order the shop lists it (not by cost).
const std::array<Item, 20>& catalogue();
const std::array<Place, 8>& places();

// The catalogue row whose id is exactly `id` (byte for byte); nullptr for
// any other text.
const Item* find(std::string_view id);

// The index of the furthest place reached with `steps`.
std::size_t region(std::uint64_t steps);

}  // namespace world
