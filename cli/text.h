// Small text helpers of the printers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/utf8.h"

namespace cli {

// Characters (code points) of UTF-8 text; a byte that starts no character
// counts as one.
inline std::size_t width_of(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    utf8::next(text, i);
    ++n;
  }
  return n;
}

inline std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = width_of(text); n < width; ++n) out += ' ';
  return out;
}

inline std::string pad_left(std::string_view text, std::size_t width) {
  std::string out;
  for (std::size_t n = width_of(text); n < width; ++n) out += ' ';
  return out + std::string(text);
}

inline std::string two_digits(long long n) {
  std::string s = std::to_string(n);
  return n >= 0 && n < 10 ? "0" + s : s;
}

}  // namespace cli
