/*
 * Finds white space and line breaks in UTF-8 text by byte offset. The white-space side rests on
 * decode and is_space: space_at and space_before try each length, and the trim loops step over one
 * whole character at a time. The line side compares raw bytes, which works because "\r" and "\n"
 * never occur inside a multi-byte sequence. No state is kept; trim returns a view into the
 * caller's text, while with_endings builds a new string.
 */
#include "core/md/md_text.h"

#include <algorithm>

namespace md::text {
namespace {

// The characters with the Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence of `len` bytes at `at`,
// or U+FFFF (not white space) when the bytes are not one.
char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  if (at + len > s.size()) return 0xFFFF;
  if (len == 1) return b(0) < 0x80 ? b(0) : 0xFFFF;
  for (std::size_t i = 1; i < len; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0xFFFF;
  // Stays U+FFFF when the lead byte does not announce `len` bytes. For C2 A0 the two-byte case
  // gives (0x02 << 6) | 0x20 = 0xA0.
  char32_t c = 0xFFFF;
  if (len == 2 && (b(0) & 0xE0) == 0xC0) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (len == 3 && (b(0) & 0xF0) == 0xE0)
    c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  // An overlong form (a space written in two bytes) is not the character.
  if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return 0xFFFF;
  return c;
}

}  // namespace

std::size_t space_at(std::string_view s, std::size_t at) {
  // White space is at most three bytes long in UTF-8.
  for (std::size_t len = 1; len <= 3; ++len)
    if (is_space(decode(s, at, len))) return len;
  return 0;
}

std::size_t space_before(std::string_view s, std::size_t at) {
  // `len <= at` keeps the unsigned `at - len` from wrapping. A length that is too short starts on
  // a continuation byte, which decode rejects.
  for (std::size_t len = 1; len <= 3 && len <= at; ++len)
    if (is_space(decode(s, at - len, len))) return len;
  return 0;
}

std::size_t trim_back(std::string_view s, std::size_t start, std::size_t end) {
  end = std::min(end, s.size());
  while (end > start) {
    std::size_t n = space_before(s, end);
    // space_before knows nothing of `start`, so a character that straddles it is left alone.
    if (n == 0 || end - n < start) break;
    end -= n;
  }
  return end;
}

std::size_t trim_front(std::string_view s, std::size_t start, std::size_t end) {
  end = std::min(end, s.size());
  while (start < end) {
    std::size_t n = space_at(s, start);
    if (n == 0 || start + n > end) break;
    start += n;
  }
  return start;
}

std::string_view trim(std::string_view s) {
  // The back goes first, so all-blank text gives end 0 and an empty view, and `end - start` cannot
  // wrap.
  std::size_t end = trim_back(s, 0, s.size());
  std::size_t start = trim_front(s, 0, end);
  return s.substr(start, end - start);
}

bool blank(std::string_view s) { return trim_front(s, 0, s.size()) == s.size(); }

std::size_t line_start(std::string_view s, std::size_t at) {
  at = std::min(at, s.size());
  while (at > 0 && !at_line_start(s, at)) --at;
  return at;
}

std::size_t after_line_break(std::string_view s, std::size_t at) {
  std::size_t brk = at >= s.size() ? std::string_view::npos : s.find_first_of("\r\n", at);
  if (brk == std::string_view::npos) return s.size();
  // substr clamps at the end of the text, so a final "\r" counts as one byte.
  return brk + (s.substr(brk, 2) == "\r\n" ? 2 : 1);
}

bool at_line_start(std::string_view s, std::size_t at) {
  if (at == 0) return true;
  if (at > s.size()) return false;
  const char before = s[at - 1];
  return before == '\n' || (before == '\r' && (at == s.size() || s[at] != '\n'));
}

bool ends_with_line_break(std::string_view s) { return s.ends_with('\n') || s.ends_with('\r'); }

std::string_view line_ending(std::string_view page) {
  const std::size_t nl = page.find('\n');
  // The first "\n" decides; with lone "\r" breaks only, the result is "\n".
  return nl != std::string_view::npos && nl > 0 && page[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::string with_endings(std::string_view s, std::string_view eol) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  std::size_t at = 0;
  // A lone "\r" ends a line for the parser too.
  for (std::size_t brk = s.find_first_of("\r\n"); brk != std::string_view::npos;
       brk = s.find_first_of("\r\n", at)) {
    out.append(s.substr(at, brk - at)).append(eol);
    at = brk + (s.substr(brk, 2) == "\r\n" ? 2 : 1);
  }
  // The tail after the last break gets no `eol`; it is empty when the text ends with a break.
  out.append(s.substr(at));
  return out;
}

}  // namespace md::text
