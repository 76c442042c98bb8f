// The change capture's driver: what the change triggers noted in
// sync_dirty becomes registers, inside the transaction of the write that
// made the change (capture itself is declared in state.h). Days first, then
// tasks, then the other records; the marks `later` and `stale` are left for
// the take-in.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/day_view.h"

namespace corvane::sync::state {

// The noted changes (kind, id), in kind and id order, without the marks.
store::Result<std::vector<std::pair<std::string, std::string>>> dirty_rows(store::Connection& db);

// Whether the view's stored text is exactly the day rebuilt from its line
// registers.
store::Result<bool> day_in_step(store::Connection& db, const DayView& view);
// The same, after registers of the uids in `written` were written: worked
// out from the written lines alone when they keep their places, else the
// lines the view already read are read again only for those uids. When
// worked out from the written lines and in step, `after` (if given)
// receives the day's lines as they rebuild now and the units of the
// written uids, with `plain` set; it is left empty otherwise.
store::Result<bool> day_in_step(store::Connection& db, const DayView& view,
                                const std::unordered_set<std::string>& written, KeptLines* after = nullptr);

// For tests: with the switch on, every answer worked out from the written
// lines is checked against a walk of the whole day, which wins when they
// differ. The counts run over the whole process.
struct InStepCounts {
  int from_writes = 0;    // answers worked out from the written lines
  int disagreements = 0;  // of those checked, the ones the walk contradicted
};
void check_in_step_for_testing(bool on);
InStepCounts in_step_counts_for_testing();

// Rebuilds a day that a merge of registers put off (its 'later' mark)
// from its registers, as the take-in would, before a store write edits it;
// the mark goes. Nothing happens while any local change waits for its
// capture: the page may then hold what the registers lack, and the
// capture merges the day instead.
store::Status catch_up_day(store::Connection& db, std::string_view date);

// The date of a routine's derived hand-out whose place another task took;
// none otherwise.
store::Result<std::optional<std::string>> handout_day(store::Connection& db, std::string_view uid);

}  // namespace corvane::sync::state
