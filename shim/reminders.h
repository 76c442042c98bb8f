// The rules of our own reminder schedule, free of the bus and the timer:
// reading the app's schedule text, naming a request, choosing its buttons
// and sound, and working out what one hand-over changes.
//
// Linux notification servers hold nothing for later, so the shim keeps
// the pending requests itself (shim/notify.cpp) and shows each one when
// it is due. Everything here is plain data and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shim::reminders {

// One wanted notification as the app hands it over.
struct Pending {
  std::int64_t id = 0;
  std::string title;
  std::string sound;
  std::string link;
  std::string date;
  std::string text;
  std::int64_t at = 0;  // Unix seconds
  bool due = false;     // show at once
  bool shown = false;   // handed over before: leave alone
};

struct Sync {
  std::vector<Pending> list;
  // The open tasks' ids; absent (or null) makes no sweep.
  std::optional<std::vector<std::int64_t>> live;
};

// The app's text; nothing when it is not such an object (a missing key or
// a value of another type in any entry spoils the whole text).
std::optional<Sync> decode(std::string_view text);

// "task-<id>-<at>".
std::string request_id(std::int64_t id, std::int64_t at);
// The due time an identifier ends in: its last non-empty "-" piece read as
// a decimal number; the largest number when there is no such piece.
std::int64_t request_time(std::string_view identifier);

// The fields a notification shows, compared one by one: "ab" + "c" is not
// "a" + "bc".
bool same_content(const Pending& a, const Pending& b);

// "task", "meeting", "day", "break", "resume" or "" (no buttons).
std::string category(std::int64_t id, std::string_view link);

struct Action {
  std::string key;    // the action's identifier, as the server reports it
  std::string title;  // English; translated when shown
  int code = 0;       // what the app's callback receives
};
// The buttons of a category, likeliest first.
const std::vector<Action>& actions(std::string_view category);
// The code of an action identifier ("default" is 0); none for others.
std::optional<int> code_of(std::string_view action);

// Sound names arrive in synced settings: only 1 to 40 characters of
// a-z, 0-9, "_" and "-" may name a file of the sound folder.
bool plain_sound_name(std::string_view name);

// Text for a server that reads the body as markup, shown as typed.
std::string escape_markup(std::string_view text);

// The schedule: requests not shown yet, by identifier.
using Schedule = std::map<std::string, Pending>;

// What one hand-over changes in the schedule.
struct Plan {
  std::vector<std::string> remove;  // identifiers to take out
  std::vector<Pending> add;         // new and changed requests, in list order
};
// The first of equal identifiers counts. A request no longer wanted is
// removed while its time is ahead; one already due is left to show,
// except at the first hand-over of a process: what fell due while the app
// was off and is no longer wanted is dropped, never shown.
Plan reconcile(const std::vector<Pending>& list, const Schedule& pending, std::int64_t now, bool first);

// The identifiers of delivered notifications to withdraw: those of a task
// (id 1 or more) that is not in `live`.
std::vector<std::string> withdrawals(const std::map<std::string, std::int64_t>& delivered,
                                     const std::vector<std::int64_t>& live);

// The schedule's file form and back; nothing for a text that is not one.
std::string encode_schedule(const Schedule& schedule);
std::optional<Schedule> decode_schedule(std::string_view text);

}  // namespace shim::reminders
