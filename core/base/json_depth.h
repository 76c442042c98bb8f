// How deep a JSON text nests, read from its brackets before it is parsed:
// a text nested too deep is refused before any value of it is built, so
// neither the parser nor the code that walks, writes or frees the value
// can run out of stack. Brackets inside strings do not count, and a stray
// closing bracket never takes the count below zero.
#pragma once

#include <cstddef>
#include <string_view>

namespace json_depth {

// The deepest nesting of arrays and objects in `text`. Reading stops as
// soon as it passes `limit`, which then answers limit + 1.
inline std::size_t nesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Whether arrays and objects in `text` nest deeper than `limit`.
inline bool deeper_than(std::string_view text, std::size_t limit) { return nesting(text, limit) > limit; }

}  // namespace json_depth
