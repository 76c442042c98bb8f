// What the notification schedule remembers of the task table between its
// calls on one connection, so that the schedule asked again after a change
// reads only the tasks that change touched instead of 90 days of finished
// tasks and every open task of all history: the finished tasks the day's
// nudges learn from (with their habit keys), the open tasks' ids, the
// links of the tasks the schedule names and the streak a nudge tells.
//
// The memory holds only while it can know of every change:
// - commits of other connections change PRAGMA data_version, and a new
//   schema changes schema_version; either forgets everything;
// - this connection's own writes to the task table, whoever makes them
//   (the store, sync's take-in, a statement of a test), run TEMP triggers
//   that name each row written in a TEMP table; those rows are read again
//   at the next use;
// - it is used and brought up to date only inside a read transaction of
//   its own (NoticeRead): a write rolled back takes the names of its rows
//   back with it, and the memory never sees a caller's unfinished write.
// The triggers live only on this connection; the file is not changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/rules/game.h"
#include "core/store/notices.h"

namespace store {

class Store;

// One read of the schedule's: a read transaction around its reads, in
// which the memory is brought up to date and may be used. Inside a
// transaction of the caller's it does nothing, and the memory is left out.
class NoticeRead {
 public:
  explicit NoticeRead(Store& store);
  ~NoticeRead();
  NoticeRead(const NoticeRead&) = delete;
  NoticeRead& operator=(const NoticeRead&) = delete;

 private:
  Store& store_;
  bool own_ = false;
};

// habit_history_before(today): from the memory inside a NoticeRead, else
// read whole.
Result<std::vector<Finished>> finished_before(Store& store, game::Date today);

// The ids of all open live tasks in id order: from the memory inside a
// NoticeRead, else read whole.
Result<std::vector<std::int64_t>> open_task_ids(Store& store);

// Store::link_of(id): from the memory inside a NoticeRead, else read.
Result<std::optional<std::string>> link_of_task(Store& store, std::int64_t id);

// game_streak(store): from the memory inside a NoticeRead while no task
// was written since and the day and the zone are the same, else reckoned.
Result<std::uint64_t> streak_of(Store& store);

// How many tasks the last NoticeRead read again one by one, and whether it
// found the memory usable at all; for tests of how much a schedule reads.
struct NoticeMemoryUse {
  bool held = false;
  std::size_t reread = 0;
};
NoticeMemoryUse notice_memory_use(Store& store);

}  // namespace store
