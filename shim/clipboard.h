// Copying a secret (the recovery words) to the clipboard: offered with the
// password managers' hint so clipboard histories leave it out, and taken
// back after two minutes unless something else was copied meanwhile.
#pragma once

#include <functional>

namespace shim::clipboard {

inline constexpr unsigned kClearAfterSeconds = 120;

// Runs `then` after `seconds` on the main thread; GLib's timeout unless a
// test gives its own clock.
using Schedule = std::function<void(unsigned seconds, std::function<void()> then)>;
void set_schedule(Schedule schedule);

// Main thread: puts `text` on the clipboard and schedules its clearing.
void copy(const char* text);

}  // namespace shim::clipboard
