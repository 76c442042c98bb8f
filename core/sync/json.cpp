/*
 * Reads and writes JSON without throwing on bad input: nesting is measured on the raw text first,
 * and what cannot be read or does not fit comes back empty.
 */
#include "core/sync/json.h"

#include <algorithm>
#include <limits>

namespace corvane::sync::state {

// Brackets inside strings do not count: `[{"a":"]"}]` gives 2.
int json_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

std::optional<nlohmann::json> parse_json(std::string_view text, int max_depth) {
  // Runs before the parser, so text nested too deeply is refused before a value is built.
  if (json_depth(text) > max_depth) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> json_int(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Unsigned values above the signed maximum would turn negative in the cast.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string compact(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::sync::state
