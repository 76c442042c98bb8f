// The line capture: the stored text of the days that changed becomes line
// registers. Which stored line carries which uid is the day view's answer;
// this decides order keys, placement registers ("at" for a line new to the
// day or its parent, "p" for a move under another parent on the same day,
// "o" for a new order alone), text and indent, and tells a line that moved
// elsewhere from one that is gone.
//
// A line keeps its order key when it can: of the lines of one parent, the
// ones whose keys still rise in text order are kept, preferring unchanged
// lines, and only the others get new keys between their neighbours'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/error.h"
#include "core/sync/state/day_view.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// Captures the lines of every view. `now` stamps the registers; `keep`
// holds uids whose text and indent this call must not rewrite (the first
// import's; empty for the capture). Answers the task uids whose task lines
// it revived or marked gone, whose fields the caller captures next.
store::Result<std::vector<std::string>> capture_days(const Writer& w, const std::vector<DayView>& views, bool import,
                                                     std::int64_t now,
                                                     const std::unordered_set<std::string>& keep);

// Writes the placement registers of one day. With `recapture`, every line
// gets a new key as a top-level line.
store::Status place_lines(const Writer& w, const DayView& view, bool import, std::int64_t now, bool recapture);

// For tests: how many placements found every line keeping its key (and so
// wrote only the end line's) and how many text lines were written without
// reading their registers again, over the whole process. With the shortcut
// check on (check_shortcuts_for_testing), each placement also works out
// the full placement, written when it would write anything, and each such
// line also reads its registers, used when they differ.
struct CaptureShortcuts {
  int placements = 0;
  int held_lines = 0;
};
CaptureShortcuts capture_shortcuts_for_testing();

// One flag per entry marking a longest strictly rising run of the keys
// present (not contiguous); entries without a key are never marked.
std::vector<bool> longest_rising(const std::vector<std::optional<std::string>>& keys);

// The rising run of keys whose weights add up to the most; on a tie the
// earliest predecessor and the earliest end win.
std::vector<bool> heaviest_rising(const std::vector<std::optional<std::string>>& keys,
                                  const std::vector<int>& weights);

}  // namespace corvane::sync::state
