// JSON as sync reads it from registers: a value parsed with its nesting
// bounded before the parser sees it, and the one reader of whole numbers.
//
// Register values come from other devices. nlohmann/json parses without
// recursion but dumps and compares recursively, so a value nested deeply
// enough could exhaust the stack later; it is refused at the door instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::sync::state {

// Deepest nesting any register value may have when read for lookup or
// display; the value checks accept at most 2.
inline constexpr int kMaxJsonDepth = 16;

// The deepest nesting of arrays and objects in `text`, counted outside
// strings the way a JSON parser would; a quick scan, not a validation.
int json_depth(std::string_view text);

// `text` parsed as one JSON value; none when it is not JSON or nests deeper
// than `max_depth`. Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The value as a signed 64-bit integer, only when it is a JSON integer in
// that range: 1.0 is not one, nor is an unsigned number above 2^63 - 1.
std::optional<std::int64_t> json_int(const nlohmann::json& value);

// The compact text of a value (no spaces), as registers store it; invalid
// UTF-8 in a string is written as replacement characters.
std::string compact(const nlohmann::json& value);

}  // namespace corvane::sync::state
