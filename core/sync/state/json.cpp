/*
 * Reads JSON text into a value once a linear scan has bounded its nesting, narrows numbers to
 * signed 64 bits, and writes values back as compact text. parse_json calls the parser only after
 * json_depth has found the text within the limit. Text that fails either step, and a number
 * json_int can't represent, come back as none.
 */
#include "core/sync/state/json.h"

#include <algorithm>
#include <limits>

namespace corvane::sync::state {

int json_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is consumed whatever it is, so an escaped quote doesn't
      // end the string, while a quote after two backslashes does.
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
  if (json_depth(text) > max_depth) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, which has to be tested before
  // use.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> json_int(const nlohmann::json& value) {
  // Unsigned goes first because is_number_integer is true for it as well; without the range test
  // 2^63 would turn negative in the cast.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string compact(const nlohmann::json& value) {
  // The common plain values are written here as dump writes them, without
  // its serializer; everything else goes through it.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case nlohmann::json::value_t::string: {
      const std::string& s = value.get_ref<const std::string&>();
      // Plain means printable ASCII without quote or backslash, which needs neither escaping nor a
      // UTF-8 check. The unsigned cast keeps bytes from 0x80 up from comparing as negative.
      const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
      });
      if (plain) return '"' + s + '"';
      break;
    }
    default:
      break;
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::sync::state
