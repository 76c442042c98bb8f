// The catalogue of colour themes and app-icon looks the pages choose from.
// The document is compiled into the library; seasonal packs are folded into
// the theme and icon lists on every call. Safe to call from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace theme {

// The whole catalogue: "tokens", "themes", "icons" and "packs". Each pack's
// theme and icon are appended to "themes" and "icons" with "season" set to
// the pack's name; built-in entries carry no "season". Built afresh on every
// call, so callers may change their copy freely.
nlohmann::json catalog();

}  // namespace theme
