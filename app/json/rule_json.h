// Routine rules and their units in JSON, both ways, and the routine as the
// routine list shows it. Rules come in as a command's `rule` argument;
// whether a rule makes sense as a schedule is Rule::check's concern, not
// the reader's.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/json/writer.h"
#include "core/base/expected.h"
#include "core/rules/routine.h"

namespace store {
struct Routine;
}

namespace app::json {

// "day", "week", "month" or "year".
void write(Writer& w, routine::Unit unit);
// Every key in field order, dates as "YYYY-MM-DD"; `after` only when true.
void write(Writer& w, const routine::Rule& rule);
void write(Writer& w, const store::Routine& routine);

// A unit from its word (exactly "day", "week", "month" or "year") or from
// an object with that word as its one key and null as its value.
Expected<routine::Unit, std::string> read_unit(const nlohmann::json& value);
// A rule from an object of its fields (`unit` and `start` required, no
// other keys) or an array of their values in field order, at least up to
// `start`. Missing fields take their defaults: every 1, empty lists, no
// end, no limit, not `after`.
Expected<routine::Rule, std::string> read_rule(const nlohmann::json& value);

}  // namespace app::json
