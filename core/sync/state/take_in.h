// Taking in what other devices wrote: registers from the shared document
// are merged into this device's register table, and the winners become the
// ordinary tables and day pages again, kind by kind. At most eight days are
// rebuilt in one take-in; the rest wait as `later` marks, so one
// transaction stays short when a batch touches many days.
//
// Everything runs inside the caller's immediate transaction: a take-in
// lands whole or, rolled back on error, not at all, and the next round takes
// the same changes in again.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// Days rebuilt in one take-in; later ones are put off.
inline constexpr std::size_t kDaysPerTakeIn = 8;

// Merges `registers` (one winner per changed document key; may be empty)
// and applies every winner not yet applied, the days marked `stale` or
// `later` by an earlier take-in among them. Before the first import has
// finished, it runs the import to its end and applies only removals, drops
// and records that are no tasks or lines.
store::Status take_in(store::Connection& db, std::span<const Reg> registers);

// Lets the routine hand-outs of the days settle: where the routine handed
// out another task on the day, or the user typed the routine's task there
// while it was handed out elsewhere, the hand-out's fields and tracking
// move to that task and the day is marked `stale`.
store::Status settle_handouts(store::Connection& db, const std::set<std::string>& days);

// Off: every take-in deletes all its 'later' marks and writes those still
// due anew, as it did before it kept them; for tests that compare the two.
void keep_put_off_marks_for_testing(bool on);

}  // namespace corvane::sync::state
