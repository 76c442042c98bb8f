// The open tasks of a range of days with everything their rows know, for
// the app's unfinished list. The listed days' pages are read first, then
// the task rows of the whole range with one statement: in the table's own
// order where they lie close together there, else through the index of the
// days; where days with nothing open hold most of the range's rows, only
// the listed days' rows are asked, day by day. What a page's text gives is
// remembered by the text (any thread may call this).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/db.h"

namespace store {

struct DayTasks;

// The days from `from` to `to` whose stored open count is above zero,
// newest first, each with its page's tasks not done in line order,
// completed as fill_tasks completes them.
Result<std::vector<DayTasks>> unfinished_tasks(Connection& db, std::string_view from, std::string_view to);

// How many pages' open tasks are remembered now, for tests.
std::size_t pages_remembered();

}  // namespace store
