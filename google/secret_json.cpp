/*
 * Parses an answer into a wiping JSON tree and reads single members from it. Bad input, a missing
 * member and a wrong type all give an empty result instead of an exception.
 */
#include "google/secret_json.h"

#include <limits>
#include <string_view>

#include "core/sync/state/json.h"

namespace google {

namespace {

// Answers are bounded by their limit; the depth bound keeps the tree's
// recursive operations off the stack's end.
constexpr int kMaxDepth = 64;

}  // namespace

std::optional<secret_json> read_json(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Measured on the text before parsing, so a tree that is too deep is never built.
  if (corvane::sync::state::json_depth(text) > kMaxDepth) return std::nullopt;
  // The last argument turns exceptions off; a syntax error gives a discarded value, tested next.
  secret_json value = secret_json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

corvane::sync::crypt::Secret secret_member(const secret_json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  // A reference, so no unwiped copy of the string is made.
  const auto& s = it->get_ref<const secret_string&>();
  return corvane::sync::crypt::Secret::of_text(std::string_view(s.data(), s.size()));
}

std::optional<std::int64_t> int_member(const secret_json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The parser stores numbers without a minus sign as unsigned, so 5 takes the branch below and -5
  // this one. 9223372036854775808 is one too large and gives none.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const std::uint64_t u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace google
