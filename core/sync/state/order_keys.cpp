#include "core/sync/state/order_keys.h"

#include <array>
#include <cstdint>

#include "core/sync/keys/crypt.h"

namespace corvane::sync::state {
namespace {

constexpr int kBase = 62;

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

// Whether no key lies strictly between the bounds.
bool no_room(std::string_view lower, std::optional<std::string_view> upper) {
  if (!order_key_chars(lower) || (upper && !order_key_chars(*upper))) return true;
  if (!upper) return false;
  if (lower >= *upper) return true;
  // Between "ab" and "ab000" lie only "ab0" and "ab00"; a made key never
  // ends in "0", so for it there is no room.
  if (!upper->starts_with(lower)) return false;
  return upper->substr(lower.size()).find_first_not_of('0') == std::string_view::npos;
}

// The key's stem: the walk down both bounds to the first position with a
// free digit between them. Assumes there is room.
std::string stem(std::string_view lower, std::optional<std::string_view> upper) {
  std::string key;
  for (std::size_t i = 0;; ++i) {
    const int b = i < lower.size() ? digit(lower[i]) : 0;
    const int e = upper && i < upper->size() ? digit((*upper)[i]) : kBase;
    if (b + 1 < e) {
      // Between two bounds, halfway; past the last key, about a twelfth of
      // the remaining room, so appending at the end leaves room to append.
      key += kKeyAlphabet[upper ? b + (e - b) / 2 : b + (e - b - 1) / 12 + 1];
      return key;
    }
    key += kKeyAlphabet[b];
    if (b < e) upper.reset();  // b + 1 == e: any later digit stays below the upper key
  }
}

// `j` in base 62, left-padded with "0" to `width` digits.
std::string base62(std::size_t j, std::size_t width) {
  std::string s(width, '0');
  for (std::size_t i = width; i-- > 0; j /= kBase) s[i] = kKeyAlphabet[j % kBase];
  return s;
}

}  // namespace

bool order_key_chars(std::string_view key) {
  for (char c : key)
    if (digit(c) < 0) return false;
  return true;
}

store::Result<std::optional<std::vector<std::string>>> keys_between(std::string_view lower,
                                                                    std::optional<std::string_view> upper,
                                                                    std::size_t count) {
  using Keys = std::optional<std::vector<std::string>>;
  if (no_room(lower, upper)) return Keys();
  std::array<std::uint8_t, 2> r{};
  if (auto s = crypt::random_fill(r); !s) return s.error();
  std::string key = stem(lower, upper);
  key += kKeyAlphabet[r[0] % kBase];
  key += kKeyAlphabet[r[1] % (kBase - 1) + 1];  // never "0" last
  std::vector<std::string> keys;
  if (count == 1) {
    keys.push_back(std::move(key));
    return Keys(std::move(keys));
  }
  std::size_t width = 1;
  for (std::size_t room = kBase; room < count; room *= kBase) ++width;
  keys.reserve(count);
  for (std::size_t j = 0; j < count; ++j) keys.push_back(key + base62(j, width));
  return Keys(std::move(keys));
}

}  // namespace corvane::sync::state
