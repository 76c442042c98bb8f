// Reading the two answer headers the library uses, apart from libcurl so
// the fuzz target can reach them.
#include <limits>

#include "google/http.h"

namespace google {

namespace {

std::string_view trim_space(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  value = trim_space(value);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With n at
    // 1844674407370955161, digit 5 still fits and gives the 64-bit maximum, while digit 6 is
    // refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<std::string> parse_location(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // A byte of 0x80 or more is refused whether char is signed or not: it is either negative and
  // below 0x21, or above 0x7E. Spaces and line breaks fail too.
  for (char c : value)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  return std::string(value);
}

}  // namespace google
