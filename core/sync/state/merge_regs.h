// Storing the winning registers of the shared document in this device's
// register table, ahead of the take-in that applies them.
#pragma once

#include <span>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// Writes the batch (one winner per changed document key, in order) into
// sync_reg and their keys into sync_won. A register equal to the stored
// one, or over one written here and not yet published, is not stored; an
// edit of a purged task's text-bearing field is held back and the purge
// written again on this device, so it wins over edits made without
// knowledge of it. While joining, uids written by other devices are marked
// heard; once imported, the days the changed lines stand on are marked
// `later`; a stamp too far ahead sets `ahead`. Runs in the caller's
// transaction, which must roll back on error.
store::Status merge(store::Connection& db, std::span<const Reg> batch);

// On: the merge reads each stored register on its own and marks a record
// heard for each of its registers, as it did before it read a record's
// registers together; for tests that compare the two.
void merge_one_by_one_for_testing(bool on);

}  // namespace corvane::sync::state
