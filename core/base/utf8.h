// Small UTF-8 helpers shared by the text rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// The code point at byte `i`, advancing `i` past it; a negative value for a
// byte that does not start a well-formed sequence (then `i` moves on by at
// least one byte, so loops always end).
int next(std::string_view s, std::size_t& i);
// The code point that ends just before byte `i`, moving `i` back to its
// start; negative for an ill-formed sequence (then `i` moves back by at
// least one byte).
int previous(std::string_view s, std::size_t& i);
// Unicode White_Space; false for the negative "not a character" value.
bool is_space(int c);
// A C0 or C1 control character (U+0000 to U+001F, U+007F to U+009F).
bool is_control(int c);
// A non-ASCII quotation mark or opening or closing bracket: „ ” “ » « 「 」
// （ ） and the like. They wrap words in running text and never belong to
// them. ASCII marks are left to each caller, which treats them its own way.
bool is_quote_or_bracket(int c);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valid(std::string_view s);
// The text with every byte that does not start a well-formed sequence
// replaced by U+FFFD, for text from outside that must be read as UTF-8.
std::string repaired(std::string_view s);

}  // namespace utf8
