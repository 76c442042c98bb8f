// Joining another device's data: a device that already held its own days,
// tasks and routines when it joined an account looks, once it has received
// everything the account holds, for the same things under two uids, and
// turns each pair into one thing under the account's uid. A local row whose
// uid the account already mentioned is never paired, nor are two tasks
// whose placements were written knowing each other.
//
// Runs inside the take-in's transaction.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// Routines, then tasks, then plain lines. Adds the days to rebuild to
// `days` and answers the task uids it touched, to be applied again.
store::Result<std::vector<std::string>> join(const Writer& w, std::set<std::string>& days);

// Moves the local task `from` onto the uid `to`: true when it now carries
// it, false when there is no such task or `to` already lives on a day here.
store::Result<bool> rename_task(const Writer& w, std::string_view from, std::string_view to,
                                std::set<std::string>& days);

// The account's uids of a kind ('r', 't' or 'l') that this device did not
// have when joining started.
store::Result<std::vector<std::string>> joined_uids(store::Connection& db, std::string_view kind);

}  // namespace corvane::sync::state
