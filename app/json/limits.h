// How much JSON from outside the app reads: a text longer than kMaxText or
// nested deeper than kMaxDepth is refused before it is parsed. The host's
// call lines and the platform's answers to a place search are held to the
// same bounds.
#pragma once

#include <cstddef>

namespace app::json {

inline constexpr std::size_t kMaxText = 16u << 20;
inline constexpr std::size_t kMaxDepth = 64;

}  // namespace app::json
