// The few answers about characters the rules ask of ICU: the White_Space
// and Alphabetic properties, digits, general categories, quotation marks,
// stepping back over a UTF-8 character, and full lower-casing. ICU is
// opened under its soname on the first question that needs it (its
// relocations and data are a good part of a program's start, and most
// runs see only ASCII, which is answered here); a program that never
// meets other text never loads it. Without ICU (a broken install) every
// character outside ASCII has none of the properties and lower-casing
// leaves it as it is. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace unicode {

// The White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, ...).
bool is_white_space(int c);

// The Alphabetic property.
bool is_alphabetic(int c);

// General category Nd (ICU's u_isdigit).
bool is_decimal_digit(int c);

// General categories Nd, Nl and No.
bool is_number(int c);

// General categories Ps, Pe, Pi and Pf, or the Quotation_Mark property.
bool is_quote_or_bracket(int c);

// ICU's U8_PREV: the code point that ends just before `i` (moved to its
// start, no lower than `start`), negative for an ill-formed sequence.
int32_t previous(const uint8_t* s, int32_t start, int32_t& i);

// Full lower-casing by the root locale's rules; bytes that are not UTF-8
// become U+FFFD.
std::string lower(std::string_view text);

}  // namespace unicode
