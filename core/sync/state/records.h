// The records that travel besides tasks and day lines: routines ('r'),
// routine hand-outs and closed days ('g'), bought game items ('b'), synced
// settings ('s'), tracking stretches ('k') and finished focus sessions
// ('f'). For each, the capture turns the current row into registers and
// the apply writes the winning registers back into the row.
//
// A capture takes the writer, the record's id, the import flag and a stamp:
// without the flag the stamp is the current time and each register is
// written later than the stored one; with it (the first import) the stamp
// is the caller's, and an older stamp never replaces a newer one.
// Everything runs on the caller's connection inside its transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/times.h"

namespace corvane::sync::state {

// ---- Routines and hand-outs (handouts.cpp) ----

store::Status capture_routine(const Writer& w, std::string_view uid, bool import, std::int64_t ms);
store::Status apply_routine(store::Connection& db, std::string_view uid);
// The routines whose "gone" register names this one: folded into it.
store::Result<std::vector<std::string>> routines_gone_into(store::Connection& db, std::string_view uid);
// The routine this one turned out to be, or none.
store::Result<std::optional<std::string>> replaced_by(store::Connection& db, std::string_view uid);

// `log_id` is the routine's row id, "/" and the date.
store::Status capture_log(const Writer& w, std::string_view log_id, bool import, std::int64_t ms);
// `uid` is a routine uid (or "day-closed"), "/" and the date.
store::Status apply_handout(store::Connection& db, std::string_view uid);
// The task the routine handed out on the date, when it is not `task`.
store::Result<std::optional<std::string>> handout_of(store::Connection& db, std::string_view routine,
                                                     std::string_view date, std::string_view task);
// Whether the task is its routine's derived hand-out for the date and
// another task has taken that place.
store::Result<bool> handout_replaced(store::Connection& db, std::string_view task, std::string_view date);
// The same, given the task's "rout" register value already read.
store::Result<bool> handout_replaced_by(store::Connection& db, std::string_view task, std::string_view date,
                                        const nlohmann::json& rout);
// The first (task uid, routine uid) pair whose task is its routine's
// derived hand-out for the date.
std::optional<std::string> derived_handout_in(const std::vector<std::pair<std::string, std::string>>& rows,
                                              std::string_view date);
// The uid every device gives the task a routine hands out on a date.
std::string handout_uid(std::string_view routine, std::string_view date);

// ---- Purchases, settings, tracking and focus (records.cpp) ----

store::Status capture_purchase(const Writer& w, std::string_view item, bool import, std::int64_t ms);
// The item of the slot whose "on" is true with the newest stamp.
store::Result<std::optional<std::string>> worn_in_slot(store::Connection& db, std::string_view slot);
store::Result<bool> item_active(store::Connection& db, std::string_view item);
store::Status apply_purchases(store::Connection& db);
// The shop slot of an item; "garden" for one the catalogue does not know.
std::string slot_of(std::string_view item);

store::Status capture_setting(const Writer& w, std::string_view key, bool import, std::int64_t ms);

store::Status capture_track(const Writer& w, std::string_view uid, bool import, std::int64_t ms);
store::Status apply_track(store::Connection& db, std::string_view uid);

// Registers every focus session that has ended or was given up (not one
// on a break with time left) and marks it over. Nothing before the first
// import.
store::Status finish_focus(store::Connection& db);

}  // namespace corvane::sync::state
