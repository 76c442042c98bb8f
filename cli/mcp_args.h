// Reading the arguments of an MCP tool call. The schema the assistant saw
// is advice only: every argument a tool reads is checked here for its JSON
// type, and the first one that is wrong ends the call with a sentence that
// names it. Ranges and words are left to the store operations.
//
// An argument is absent when the arguments are not an object, when the
// object has no member of that name, or when the member is null.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"

namespace cli {

// The member `key`, or nothing when it is absent or null.
const nlohmann::json* arg(const nlohmann::json& args, std::string_view key);

// A required text: "\"{key}\" is required." / "\"{key}\" must be a string."
store::Result<std::string> req_str(const nlohmann::json& args, std::string_view key);
// An optional text.
store::Result<std::optional<std::string>> opt_str(const nlohmann::json& args, std::string_view key);
// A day word ("today" when absent) resolved to "YYYY-MM-DD".
store::Result<std::string> day_arg(const nlohmann::json& args, std::string_view key);
// A switch, true when absent: "\"{key}\" must be true or false."
store::Result<bool> flag_arg(const nlohmann::json& args, std::string_view key);
// "minutes" as a whole number that fits 64 bits (30.0 and "30" are not).
store::Result<std::optional<std::int64_t>> opt_minutes(const nlohmann::json& args);
// opt_minutes, 30 when absent.
store::Result<std::int64_t> minutes_arg(const nlohmann::json& args);
// "id", required, as a whole number.
store::Result<std::int64_t> id_arg(const nlohmann::json& args);
// "labels": a list of texts, empty when absent.
store::Result<std::vector<std::string>> labels_arg(const nlohmann::json& args);
// Any list of texts under `key`; `message` when it is anything else.
store::Result<std::vector<std::string>> text_list(const nlohmann::json& args, std::string_view key,
                                                  std::string_view message);
// Whether any of the keys is present and not null.
bool any_given(const nlohmann::json& args, std::initializer_list<std::string_view> keys);

}  // namespace cli
