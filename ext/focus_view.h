// What the Focus widget shows for one entry, as a view model: which state
// (a session with its clock and Stop, the idle stepper and Start with the
// large family's task rows, or the hint), the growth stage with the cane's
// segments and leaves, and every text in the process language. Drawing it
// is the host's business.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "ext/look.h"
#include "ext/today.h"

namespace ext {

// The focus length the widget offers: a stored value in 5 to 180, else 25.
std::int64_t focus_minutes(std::optional<std::int64_t> stored);

// The stored length after the stepper moved it by `by`, held in 5 to 180.
std::int64_t changed_focus_minutes(std::optional<std::int64_t> stored, std::int64_t by);

nlohmann::ordered_json focus_view(const Entry& entry, const Look& look, std::optional<std::int64_t> stored_minutes);

}  // namespace ext
