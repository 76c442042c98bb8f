// Order keys: the position of a line among its siblings, as a text over
// the 62 characters 0-9, A-Z, a-z compared byte by byte (that is also the
// order of the alphabet). A new line gets a key strictly between its
// neighbours' keys, so no other line's key has to change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace corvane::sync::state {

inline constexpr std::string_view kKeyAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Whether every character of `key` is in the alphabet (the empty key too).
bool order_key_chars(std::string_view key);

// `count` keys, ascending, each strictly greater than `lower` (may be
// empty) and, with an `upper`, strictly smaller than it. None ("no room")
// when no key lies between the bounds: `lower` is not below `upper`,
// `upper` is `lower` followed only by "0"s (every key between would end in
// "0", which a made key never does), or a bound has a character outside the
// alphabet. Two random characters end each new key, so that two devices
// placing a line at the same spot rarely make the same key; they fail with
// the random source's message.
store::Result<std::optional<std::vector<std::string>>> keys_between(std::string_view lower,
                                                                    std::optional<std::string_view> upper,
                                                                    std::size_t count);

}  // namespace corvane::sync::state
