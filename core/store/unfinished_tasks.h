// The open tasks of a range of days with everything their rows know, for
// the app's unfinished list. The rows of the whole range are read with one
// statement, walked beside the days newest first, instead of a statement a
// day; a day whose tasks are all done has its rows passed over, and where
// such days hold most of the range's rows, the rows are asked day by day.
#pragma once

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

}  // namespace store
