// Routine rules from JSON values, as the routine commands and the MCP
// tools take them: an object of members, or an array of the members'
// values in member order. Only the shape is judged here; whether the rule
// makes sense as a schedule is the rule's own check.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/base/expected.h"
#include "core/rules/routine.h"

namespace cli {

// The refusals are one line each, in the words of a JSON reader.
Expected<routine::Rule, std::string> rule_from_value(nlohmann::json value);
Expected<routine::Rule, std::string> rule_from_object(const nlohmann::json& value);
Expected<routine::Rule, std::string> rule_from_array(const nlohmann::json& value);
Expected<routine::Unit, std::string> unit_from_value(const nlohmann::json& value);

}  // namespace cli
