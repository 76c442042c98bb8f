// Small UTF-8 helpers shared by the text rules.
#pragma once

#include <string_view>

namespace utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valid(std::string_view s);

}  // namespace utf8
