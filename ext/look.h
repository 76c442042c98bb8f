// How a widget is shown: its size family, whether the system draws its
// background (not bare) and the colour scheme. Shared by both view models.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ext/today.h"

namespace ext {

enum class Family { Small, Medium, Large };

struct Look {
  Family family = Family::Medium;
  bool bare = false;
  bool dark = false;
};

// "small", "medium" or "large"; none for any other word.
std::optional<Family> family_of(std::string_view word);
std::string_view name_of(Family family);

// "#rrggbb" of a colour, each channel rounded to the nearest of 256 steps.
std::string hex_of(const Rgb& colour);
// The widgets' tint in the scheme.
Rgb tint(bool dark);

}  // namespace ext
