// The open task lines of plain pages, read straight from the page text and
// confirmed by the open task rows alone, for the unfinished list over all
// of history: the open rows come from their own small index, so the list
// reads neither the finished tasks nor the whole task table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"

namespace store {

// A live, open task row: its position among the day's task lines and its
// text.
struct OpenRow {
  std::string date;
  std::int64_t pos = 0;
  std::string text;
};

// The live open task rows of the days from `from` to `to`, by date and
// position.
Result<std::vector<OpenRow>> open_rows(Connection& db, std::string_view from, std::string_view to);

// The texts of the page's open task lines, in order, when the page is
// plain (as for the label counts: no code, HTML, escapes, entities,
// tables, tabs, nothing unusual about a checkbox) and its open lines are
// exactly `rows`: the k-th task line of the page is open exactly when a
// row has position k, and that row's text is the line's text, perhaps
// inside one wrapping of bold or italics. None otherwise: the page is then
// read in full.
std::optional<std::vector<std::string>> open_line_texts(std::string_view page, const OpenRow* rows, std::size_t n);

}  // namespace store
