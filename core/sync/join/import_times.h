// What the first import asks of task rows and sync_early again and again
// (a task's added time, whether it is a routine's hand-out, its early
// stamps per field), read for a whole day or chunk of tasks in two queries
// instead of one to three queries per field of every task.
//
// While a `UseTaskTimes` is alive, `handout_date`, `added_ms`, `early_ms`
// and `gone_early` answer the uids the memo holds from memory on that
// connection and thread; other uids still go to the database. The rows
// must not change while it is in use: the import installs one only around
// steps that write registers alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

// The columns of one task row that the stamps depend on.
struct TaskTimeRow {
  std::int64_t added_at = 0;
  std::optional<std::string> routine_uid;
  std::string date;
};

class TaskTimes {
 public:
  // The rows of the day's tasks and their sync_early stamps.
  static store::Result<TaskTimes> of_day(store::Connection& db, std::string_view date);
  // The rows of the tasks with uids in (after, last] and their stamps.
  static store::Result<TaskTimes> of_uids(store::Connection& db, std::string_view after, std::string_view last);

  // The task's row; none when the memo does not hold the uid.
  const TaskTimeRow* row(std::string_view uid) const;
  // The latest stamp of the uid's field or "*" (none when neither has
  // one); only meaningful for a uid whose row() the memo holds.
  std::optional<std::int64_t> early(std::string_view uid, std::string_view field) const;
  // Whether sync_early holds the exact field for the uid.
  bool has_early(std::string_view uid, std::string_view field) const;

 private:
  struct Entry {
    TaskTimeRow row;
    std::vector<std::pair<std::string, std::int64_t>> early;  // (field, ms)
  };
  store::Status load(store::Connection& db, std::string_view rows_sql, std::string_view early_sql,
                     std::string_view a, std::string_view b);
  std::unordered_map<std::string, Entry> tasks_;
};

// Puts a memo in use for the connection on this thread; the previous one
// (if any) comes back when this one ends.
class UseTaskTimes {
 public:
  UseTaskTimes(const store::Connection& db, const TaskTimes& times);
  ~UseTaskTimes();
  UseTaskTimes(const UseTaskTimes&) = delete;
  UseTaskTimes& operator=(const UseTaskTimes&) = delete;

 private:
  const store::Connection* prev_db_;
  const TaskTimes* prev_times_;
};

// The memo in use for the connection, if any.
const TaskTimes* task_times(const store::Connection& db);

// Tests turn memos off to compare what the import writes with and without
// them; a `UseTaskTimes` made while off installs nothing.
void set_task_times_for_testing(bool on);

}  // namespace corvane::sync::state
