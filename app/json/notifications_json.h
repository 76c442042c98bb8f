// The schedule of notifications as the desktop app hands it to the system:
// {"list": [entries], "live": [ids] or null}, compact, keys in byte order.
//
// A text that is not valid UTF-8 (a task typed elsewhere and synced in) is
// written with replacement characters, so one bad task never keeps the
// other reminders from the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json/writer.h"
#include "core/store/store.h"

namespace app {

// One entry: at, date, due, id, kind, link, shown, sound, text, title.
void write_reminder(json::Writer& out, const store::Reminder& reminder);

// The entries as one JSON array, in the order given.
std::string notifications_json(const std::vector<store::Reminder>& list);

// The whole text: the entries under "list" and the open tasks' ids under
// "live" (null when they could not be read).
std::string notifications_document(const std::vector<store::Reminder>& list,
                                   const std::optional<std::vector<std::int64_t>>& live);

// Reads the schedule and the live ids from the store and composes the
// text; fails only when the schedule itself cannot be read.
store::Result<std::string> notifications_from(store::Store& store);

// Test seam: reads the live ids in place of Store::live_task_ids; nullptr
// restores it.
using LiveIdsReader = store::Result<std::vector<std::int64_t>> (*)(store::Store&);
void set_live_ids_reader(LiveIdsReader reader);

}  // namespace app
