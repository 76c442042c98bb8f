/*
 * Writes and reads the percent-encoded pairs of forms and URL queries. Encoding goes byte by byte
 * through encode_into(), so a character outside ASCII becomes several escapes. query_value()
 * splits at "&" and "=" before it decodes, so an escaped separator stays part of its value.
 */
#include "google/form.h"

#include "core/base/utf8.h"

namespace google {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void encode_into(Secret& out, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(c);
    } else {
      // The high four bits give the first digit, the low four the second: "/" is 0x2F and becomes
      // "%2F".
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(std::string_view(escaped, 3));
    }
  }
}

std::string encode(std::string_view text) {
  Secret out;
  encode_into(out, text);
  return std::string(out.text());
}

Secret form(const Pairs& pairs) {
  Secret out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    encode_into(out, pairs[i].first);
    out.push_back('=');
    encode_into(out, pairs[i].second);
  }
  return out;
}

std::optional<Secret> decode(std::string_view text) {
  Secret out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // A missing digit counts as a bad one, so a text ending in "%4" is refused whole.
      const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
      // The loop's own step passes the third character of the escape.
      i += 2;
    } else {
      out.push_back(static_cast<std::uint8_t>(text[i]));
    }
  }
  if (!utf8::valid(out.text())) return std::nullopt;
  return out;
}

std::optional<Secret> query_value(std::string_view query, std::string_view key) {
  std::optional<Secret> found;
  int seen = 0;
  std::size_t start = 0;
  // After the last piece start is size + 1, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    const std::string_view raw_name = piece.substr(0, eq);
    const std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (std::optional<Secret> name = decode(raw_name); name && name->text() == key) {
      ++seen;
      // A value that cannot be decoded has still been counted, so "state=%zz&state=x" gives
      // nothing instead of the second value.
      found = decode(raw_value);
    }
    start = end + 1;
  }
  if (seen != 1) return std::nullopt;
  return found;
}

}  // namespace google
