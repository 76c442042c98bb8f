// The one binder of every command: takes a call's JSON arguments and, led
// by the command's spec, converts each to its kind in spec order. The first
// value that cannot be had ends the binding with a message naming the
// command and the key; the body then never runs.
//
// Traps this guards: a number above 2^63-1 passes is_number_integer() but
// would wrap in get<int64_t>(); 1.5, 3.0 and 1e3 are floats and never
// integers; a key given twice vanishes when the JSON is parsed, so the
// reader of the call (parse_call) records such keys and the binder refuses
// them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/table.h"
#include "core/base/expected.h"

namespace app {

// The readers of the two structured kinds; the core's by default.
struct Readers {
  Expected<routine::Rule, std::string> (*rule)(const nlohmann::json&) = nullptr;
  Expected<place::Place, std::string> (*place)(const nlohmann::json&) = nullptr;
};
Readers& readers();

// A call's arguments as delivered: the JSON value (an object, or anything
// else when a page sent something that is not one) and the keys of the
// object whose value held a key given twice (or that were given twice).
struct CallArgs {
  const nlohmann::json* value = nullptr;  // nullptr: no arguments at all
  std::vector<std::string> repeated;
};

// The bound arguments, or the message for the first that cannot be bound.
Expected<Args, std::string> bind(const Spec& spec, const CallArgs& call);

// "There is no command named “{cmd}”." translated.
std::string unknown_command(std::string_view name);

}  // namespace app
