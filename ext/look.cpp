/*
 * Converts size families to and from their words, and gives colours as hex text and the tint by
 * scheme.
 */
#include "ext/look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ext {

std::optional<Family> family_of(std::string_view word) {
  if (word == "small") return Family::Small;
  if (word == "medium") return Family::Medium;
  if (word == "large") return Family::Large;
  return std::nullopt;
}

std::string_view name_of(Family family) {
  switch (family) {
    case Family::Small: return "small";
    case Family::Medium: return "medium";
    case Family::Large: return "large";
  }
  // Reached only by a value that is none of the enumerators.
  return "medium";
}

std::string hex_of(const Rgb& c) {
  // Clamping keeps each channel within two hex digits: 0.49 becomes 124.95, rounds to 125 and
  // prints as 7d.
  auto step = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", step(c.r), step(c.g), step(c.b));
  return out;
}

Rgb tint(bool dark) { return dark ? Rgb{0.49, 0.8, 0.49} : Rgb{0.145, 0.45, 0.23}; }

}  // namespace ext
