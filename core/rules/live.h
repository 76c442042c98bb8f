// The live text of a focus session for the menu-bar title, and the instants
// of the half-hour reminders to take a short break. Pure: the caller hands
// in the session and the time; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rules/focus.h"

namespace live {

// How long the session or its break still has (or, open-ended, how long it
// has run), translated. With `seconds` as "M:SS", otherwise whole minutes.
std::string tray(const store::FocusSession& session, std::int64_t now, bool seconds);

// At most `limit` instants after `now`, every half hour since the session
// last began or resumed and before it ends; none during a break.
std::vector<std::int64_t> break_times(const store::FocusSession& session, std::int64_t now, std::size_t limit);

}  // namespace live
