// A task's own fields as registers (kind 't'): everything but its place in
// the day's text, which the line capture owns. A purge travels as blanked
// text-bearing registers, so that every device blanks the same task.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

struct TaskField {
  std::string_view name;
  nlohmann::json value;
  nlohmann::json default_value;
};

// The task row as its fields, in the order done, rem, slot, note, link,
// mute, rout, drop, added, place; empty when the task has no dated row.
store::Result<std::vector<TaskField>> task_fields(store::Connection& db, std::string_view uid);

// Writes the fields that changed (none at their default on a first
// capture).
store::Status capture_task(const Writer& w, std::string_view uid, bool import, std::int64_t now);

// Writes every field (but drop and added) that the row has and the
// registers lack or hold at its default.
store::Status fill_task_fields(const Writer& w, std::string_view uid);

// Whether the row of `row_uid` disagrees with the registers of `reg_uid`.
store::Result<bool> task_differs(store::Connection& db, std::string_view row_uid, std::string_view reg_uid);

// The purged tasks among the uids taken in (a line that went with a task
// names it), passed to wipe_registers.
store::Status wipe_purged(store::Connection& db, const std::set<std::string>& uids);

}  // namespace corvane::sync::state
