// The global shortcut on the X display: the physical key grabbed on the
// root window, so a press reaches the app whatever window has the focus.
// Under Wayland no program may grab keys; the desktop's own keyboard
// settings run `corvane-app --toggle-panel` instead.
//
// Main thread only, except where a comment says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/db_access.h"
#include "app/commands/shortcut.h"

namespace app::desktop {

// What a grab answered: 0 when the key is held, kHeldElsewhere when
// another client holds it, else the X error code (-1: no key code).
inline constexpr int kHeldElsewhere = -9878;

// The X key code of a physical key (evdev numbering plus 8, as the X
// server's keyboard has it); 0 for an unknown key.
unsigned x_keycode(std::uint32_t key);
// The X modifier mask (Command is Super, Option is Alt).
unsigned x_modifiers(std::uint32_t modifiers);

// Grabs `shortcut` (releasing an earlier one first) with and without Caps
// Lock and Num Lock; a partial grab is undone. `press` runs on the main
// thread for each press.
int hotkey_set(const Shortcut& shortcut, void (*press)());
void hotkey_off();

// Registers (or, for none, removes) the shortcut and keeps its problem in
// the problem slot; the problem. Any thread: the grab runs on the main
// thread.
std::optional<std::string> apply_shortcut(const std::optional<Shortcut>& shortcut);
// The stored shortcut, registered once at start.
void start_shortcut(Db& db);

// The press: toggles the panel of the running app.
void hotkey_pressed();

}  // namespace app::desktop
