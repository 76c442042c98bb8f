// The script each window runs at document start, before any script of its
// page: the message table as window.__L10N__ and the bridge
// window.__CORVANE__ (its form is described at the top of common.js).
//
// Calls and window operations travel as JSON text through the script
// message handler "corvane", or through the page channel once the web
// extension has one up; either answers JSON text {"ok": value} or
// {"err": sentence}; a refusal rejects the page's promise with the
// sentence itself. Native code sends events by calling
// window.__corvaneEvent(name, payload), or as channel frames.
#pragma once

#include <string>
#include <string_view>

namespace app::desktop {

inline constexpr const char* kHandler = "corvane";

// The script for the window `label`, with `l10n` (the compact JSON of the
// message table). Only the window operations the label is granted are
// defined; the native side checks the grant again on every call.
// `title_bar`: the window is decorated, so its title bar (not the page)
// holds its buttons and moves it.
std::string bridge_script(std::string_view label, std::string_view l10n, bool title_bar);

}  // namespace app::desktop
