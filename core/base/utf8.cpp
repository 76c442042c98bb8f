/*
 * Steps through UTF-8 text in both directions, classifies code points, and checks or repairs whole
 * strings. Both steps move the caller's index and answer negative for an ill-formed sequence,
 * which repaired relies on; valid decodes by itself.
 */
#include "core/base/utf8.h"

#include <unicode/utf8.h>

#include "core/base/unicode.h"

namespace utf8 {

int next(std::string_view s, std::size_t& i) {
  UChar32 c;
  // The index goes through int32_t, so the text must be shorter than 2 GiB, and i must be below
  // s.size().
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

int previous(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t at = static_cast<int32_t>(i);
  c = unicode::previous(reinterpret_cast<const uint8_t*>(s.data()), 0, at);
  i = static_cast<std::size_t>(at);
  return c;
}

bool is_space(int c) { return unicode::is_white_space(c); }

bool is_control(int c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

bool is_quote_or_bracket(int c) {
  // ASCII is left out on purpose here: '(' answers false, though the function in unicode answers
  // true.
  return c >= 0x80 && unicode::is_quote_or_bracket(c);
}

bool valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    unsigned min;
    // min is the lowest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused below as overlong.
    if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; c &= 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; c &= 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; c &= 0x07; }
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    // next moves i forward even on bad bytes, so the loop ends. "a\xC3" followed by "b" gives a,
    // U+FFFD, b.
    if (next(s, i) < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(at, i - at));
  }
  return out;
}

}  // namespace utf8
