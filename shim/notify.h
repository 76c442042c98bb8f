// Reminders on Linux: our own schedule of pending requests, shown through
// libnotify when due, with the app's action buttons; and the app's sounds
// through libcanberra.
//
// The schedule lives in "<db name>.reminders.json" beside the database
// (0600), rewritten in full-flush form only when the set changes. One
// CLOCK_REALTIME timerfd is armed at the earliest due time, so sleep and
// clock steps are honoured. Timers start only after the process's first
// hand-over, so what fell due while the app was off is shown only when the
// app still wants it. "Delivered" means shown by this process; the sweep
// can close only those.
//
// All schedule state lives on the main thread; the functions below may be
// called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace shim::notify {

// cv_notify_sync with a completion that carries its own context. `done` is
// called exactly once: at once for an unreadable text, else on the main
// thread after the hand-over (false when no server answered or a request
// could not be shown); false too when quitting drops the work.
void sync(std::string text, std::function<void(bool)> done);

// Shows one plain notice now (no actions, no sound, the server's own
// timeout), without waiting on the bus: `done` is called once on the main
// thread, true once the server took it, false when no server answered.
void notice(const std::string& title, const std::string& body, std::function<void(bool)> done);

// Looks for due requests again: the clock seam was moved (tests), or the
// system woke. Returns at once.
void clock_moved();

// Test seams: where the schedule file is (default: beside the database),
// and the folder of the app's sound files (default: CORVANE_SOUNDS, else
// the one shim::beside::sounds finds).
void set_schedule_file(std::filesystem::path file);
std::filesystem::path schedule_file();
std::filesystem::path sound_folder();

// The sound of a notification for a `sound` value: "none" (no sound),
// "default" (the theme's message sound) or the file's path. A name that is
// not a plain name of an existing file falls back to "default".
std::string notification_sound(const std::string& sound);

}  // namespace shim::notify
