// Small UTF-8 helpers shared by the text rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

// The code point at byte `i`, advancing `i` past it; a negative value for a
// byte that does not start a well-formed sequence (then `i` moves on by at
// least one byte, so loops always end).
int next(std::string_view s, std::size_t& i);
// Unicode White_Space; false for the negative "not a character" value.
bool is_space(int c);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valid(std::string_view s);

}  // namespace utf8
