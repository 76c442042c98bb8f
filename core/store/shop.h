// The panda's world as the game, the shop and focus answer it: the places
// of the walk, the wares and what was bought of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/rules/focus.h"

namespace store {

// A place of the walk as the world view shows it.
struct Stop {
  std::string name;
  std::uint64_t at = 0;
  std::string story;
  bool reached = false;
  std::uint64_t away = 0;  // steps still to walk
};

// A catalogue item as the shop shows it.
struct Ware {
  std::string id, name, kind;
  std::uint64_t cost = 0;
  bool owned = false;
  bool on = false;              // worn or placed
  std::uint64_t missing = 0;    // leaves still short of the cost ("short")
  std::optional<std::string> locked;  // the place to reach first
};

// What was bought of one item.
struct Purchase {
  std::uint64_t cost = 0;
  bool active = false;
};

// The panda's world: the answer of every game, shop and focus operation.
struct WorldView {
  std::string name;
  std::uint64_t balance = 0;  // lifetime leaves minus what was spent
  std::uint64_t steps = 0;
  std::size_t region = 0;     // the furthest place reached
  std::size_t view = 0;       // the place shown
  std::uint64_t focus_today = 0;
  std::vector<Stop> stops;
  std::vector<Ware> wares;
  std::optional<FocusSession> focus;
  std::optional<std::string> fortune;  // the saying of the day, once the chest is open
};

}  // namespace store
