// Plain task lines: reading a page's task lines straight from its text,
// confirmed by the task rows, for the label list's counts over all of
// history, which need only a line's state and the text of the lines with
// labels; a page that is not plain enough to be sure of the same answer as
// the full reading of the day-text model is read in full by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/db.h"

namespace store {

// A live task row as the mirror keeps it: one per task line of the page,
// with the line's text and done state.
struct RowLine {
  std::int64_t pos = 0;
  std::string text;
  bool done = false;
};


// One task line of a plain page.
struct PlainLine {
  bool done = false;
  // Whether the line's text was checked against its row: then the text
  // is the row's, found at [text_start, text_end) of the page.
  bool checked = false;
  std::size_t text_start = 0;
  std::size_t text_end = 0;
};

// The page's task lines, in order, when the page is plain: every task
// line "- [ ] text" (also "*", "+", "[x]", "[X]", nested by spaces), the
// lines found matching the rows in count and done state, and the row text
// of each line holding a "#" (in the line or the row) being the line's
// text, perhaps inside one wrapping of bold or italics. None otherwise.
// The live rows of the days from `from` to `to`, by day, in line order,
// with the texts that hold a "#" (the others are left empty); a day
// whose rows do not run 0, 1, 2... by position gets none, so that its page
// is read in full.
Result<std::unordered_map<std::string, std::vector<RowLine>>> live_rows_by_day(Connection& db,
                                                                               std::string_view from,
                                                                               std::string_view to);

std::optional<std::vector<PlainLine>> plain_lines(std::string_view page, const std::vector<RowLine>& rows);

}  // namespace store
