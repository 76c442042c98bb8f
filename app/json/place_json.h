// A task's place in JSON, both ways: written inside every task and in the
// answer of a place search; read from a command's `place` argument and from
// the system's place search.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/json/writer.h"
#include "core/base/expected.h"
#include "core/rules/place.h"

namespace app::json {

// {"name", "address", "lat", "lon", "url"}; a coordinate that is missing or
// not a finite number is null.
void write(Writer& w, const place::Place& place);

// A place from an object (every key optional, other keys ignored) or an
// array of the values in key order (it may end early). Texts must be
// strings, coordinates numbers or null. Nothing is checked beyond the
// types: place::check decides whether the place can be kept. The error is
// the reader's description of the first problem.
Expected<place::Place, std::string> read_place(const nlohmann::json& value);

}  // namespace app::json
