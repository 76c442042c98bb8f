// Writing task registers back into task rows and day pages. The capture
// needs it in two places: a day marked `later` is rebuilt from its
// registers before it is captured, and tasks dropped under a changed task
// take their registers again.
//
// SEAM: applying a task's registers to its row and rebuilding days from
// their line registers come with the take-in of merged registers, which is
// not built yet; until it is, apply_task and apply_days write nothing and
// succeed. task_row, which the hand-out and tracking applies need, is here
// in full.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/error.h"

namespace corvane::sync::state {

// The id of the task row of the uid, inserting a placeholder (no date,
// empty text, removed) when there is none, so that a record that names a
// task can be stored before the task's line arrives.
store::Result<std::int64_t> task_row(store::Connection& db, std::string_view uid);

// The negative routine id a task keeps while its routine has no local row:
// minus the first 12 hex digits of the routine uid's derived id; -1 when
// that is below 2.
std::int64_t placeholder_routine_id(std::string_view routine_uid);

// SEAM (see above): applies the task's registers to its row.
store::Status apply_task(store::Connection& db, std::string_view uid);
// SEAM (see above): applies the tasks, then rebuilds and stores the days.
store::Status apply_days(store::Connection& db, const std::set<std::string>& days,
                         const std::vector<std::string>& tasks);
// apply_task for each uid in order, stopping at the first error.
store::Status reapply_tasks(store::Connection& db, const std::vector<std::string>& uids);

}  // namespace corvane::sync::state
