// Writing task registers back into task rows and day pages: the other
// direction of the task and line capture. The take-in of merged registers
// applies what other devices won; the capture needs it in two places (a
// day marked `later` is rebuilt from its registers before it is captured,
// and tasks dropped under a changed task take their registers again).
//
// A removed task keeps what is needed to restore it: a date, a text and
// the block of lines that left with it. A purge is one-way: once a row is
// purged, later applies keep its first purge time and its hashed text.
//
// Everything runs on the caller's connection inside its transaction; the
// first failure is returned and the caller rolls back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

struct LineCache;

// The id of the task row of the uid, inserting a placeholder (no date,
// empty text, removed) when there is none, so that a record that names a
// task can be stored before the task's line arrives.
store::Result<std::int64_t> task_row(store::Connection& db, std::string_view uid);

// task_row of a uid held in a register value; none when the value is not
// a string.
store::Result<std::optional<std::int64_t>> task_row_of(store::Connection& db, const nlohmann::json& uid);

// The negative routine id a task keeps while its routine has no local row:
// minus the first 12 hex digits of the routine uid's derived id; -1 when
// that is below 2.
std::int64_t placeholder_routine_id(std::string_view routine_uid);

// Whether a drop value marks a purged task: an array whose dropped block
// and text (3rd and 7th elements) are both empty strings.
bool purged_drop(const nlohmann::json& drop);

// Where a task stands in the block of the task it was dropped by: its
// position minus that task's position, at least 0. None when either
// position is not a whole number or the difference does not fit.
std::optional<std::size_t> block_offset(const nlohmann::json& drop, const nlohmann::json& head_drop);

// Applies the task's registers to its row: fields, removal, the block that
// left with it, and a purge.
store::Status apply_task(store::Connection& db, std::string_view uid);

// The registers of a task that applying it reads: 'slot', 'rout', 'drop',
// 'at', 'added', 'done', 'rem', 'note', 'link', 'mute' and 'place' as
// read_json gives them (null when absent or unreadable), and whether 'gone'
// holds true with a stamp above 0.
struct TaskRegisters {
  nlohmann::json slot, rout, drop, at, added, done, rem, note, link, mute, place;
  bool gone = false;
};
store::Result<TaskRegisters> task_registers(store::Connection& db, std::string_view uid);

// Applies the tasks in order, then rebuilds the days (ascending) from their
// line registers: every checkbox gets a task uid and a live row, rows that
// left those days are marked removed, and each changed page is stored as
// the next revision. `cache`, when given, is a line cache that has read
// registers since the last write to them (applying writes none), so that
// lines it read already are not read again.
store::Status apply_days(store::Connection& db, const std::set<std::string>& days,
                         const std::vector<std::string>& tasks, LineCache* cache = nullptr);

// apply_task for each uid in order, stopping at the first error.
store::Status reapply_tasks(store::Connection& db, const std::vector<std::string>& uids);

}  // namespace corvane::sync::state
