// The app's side of reminders: pushing the whole notification schedule to
// the platform layer after every change, recording what it took, and
// carrying out what the user chose on a notification.
//
// At most one push is in flight. Pushes asked for meanwhile collapse into
// one more push once it completes. A completion that never comes would
// stop every later push, so a push in flight for 60 seconds counts as
// failed: it marks nothing, a new push goes out, and the late completion
// of the old one (told apart by its number) is ignored.
//
// Lock order: the push mutex, then the store lock; the target slot's
// mutex is never held with either. Every function may be called from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/commands/db_access.h"
#include "app/commands/shell.h"

namespace app::notify {

// What pushes and actions act on, from the app's setup until its exit.
void attach(Db& db, Shell& shell, Platform& platform);
void detach();

// Computes the schedule and hands it over (or, while a push is in flight,
// asks for one more).
void sync_notifications();
// The completion of push number `push`.
void notifications_pushed(std::uint64_t push, bool ok);
// The user's choice `code` on the notification of reminder `id`.
void on_notification_action(std::int64_t id, std::int32_t code);

// Runs what a change the shell made itself needs: by default the ticker's
// restart and a push; the app may put its full refresh here.
void set_after_change(std::function<void()> after);

// Test seam: how a push reaches the platform (default: the shim's
// schedule). The completion must be called exactly once.
using Sender = std::function<void(std::string text, std::function<void(bool)> done)>;
void set_sender(Sender sender);

}  // namespace app::notify
