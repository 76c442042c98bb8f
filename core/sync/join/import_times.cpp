/*
 * Loads task rows and then their early stamps into a map keyed by uid, and answers lookups from
 * that map without touching the database. A loaded memo takes effect through UseTaskTimes, which
 * keeps the connection's and the memo's addresses in two thread-local pointers; task_times
 * compares the caller's connection with the first and returns the second. Only addresses are kept,
 * so connection and memo must outlive the scope, and nested scopes must end in reverse order on
 * the thread that began them.
 */
#include "core/sync/join/import_times.h"

#include <algorithm>

namespace corvane::sync::state {
namespace {

thread_local const store::Connection* in_use_db = nullptr;
thread_local const TaskTimes* in_use_times = nullptr;
bool memos_on = true;

// Runs `sql` with ?1 bound to `a` and, unless `b` is empty, ?2 to `b`, and
// hands every row to `row`.
template <class F>
store::Status each_row(store::Connection& db, std::string_view sql, std::string_view a, std::string_view b, F&& row) {
  auto q = db.prepare(sql);
  if (!q) return q.error();
  q->bind(1, a);
  // The day queries have no ?2, so of_day passes an empty `b` to leave it unbound.
  if (!b.empty()) q->bind(2, b);
  for (;;) {
    auto step = q->step();
    if (!step) return step.error();
    if (!*step) break;
    row(*q);
  }
  q->reset();
  return {};
}

}  // namespace

store::Status TaskTimes::load(store::Connection& db, std::string_view rows_sql, std::string_view early_sql,
                              std::string_view a, std::string_view b) {
  auto rows = each_row(db, rows_sql, a, b, [&](const store::Stmt& q) {
    Entry& e = tasks_[q.text(0)];
    e.row.added_at = q.int64(1);
    e.row.routine_uid = q.opt_text(2);
    e.row.date = q.text(3);
  });
  if (!rows) return rows;
  return each_row(db, early_sql, a, b, [&](const store::Stmt& q) {
    // Uses find, not operator[]: the range query on sync_early can return uids without a task row,
    // and an entry made for one would make row() report an empty task.
    auto found = tasks_.find(q.text(0));
    if (found != tasks_.end()) found->second.early.emplace_back(q.text(1), q.int64(2));
  });
}

store::Result<TaskTimes> TaskTimes::of_day(store::Connection& db, std::string_view date) {
  TaskTimes t;
  auto s = t.load(db, "SELECT uid, added_at, routine_uid, date FROM task WHERE date = ?1 AND uid IS NOT NULL",
                  "SELECT e.uid, e.field, e.ms FROM task t JOIN sync_early e ON e.uid = t.uid WHERE t.date = ?1",
                  date, "");
  if (!s) return s.error();
  return t;
}

store::Result<TaskTimes> TaskTimes::of_uids(store::Connection& db, std::string_view after, std::string_view last) {
  TaskTimes t;
  auto s = t.load(db, "SELECT uid, added_at, routine_uid, date FROM task WHERE uid > ?1 AND uid <= ?2",
                  "SELECT uid, field, ms FROM sync_early WHERE uid > ?1 AND uid <= ?2", after, last);
  if (!s) return s.error();
  return t;
}

const TaskTimeRow* TaskTimes::row(std::string_view uid) const {
  auto found = tasks_.find(std::string(uid));
  return found == tasks_.end() ? nullptr : &found->second.row;
}

std::optional<std::int64_t> TaskTimes::early(std::string_view uid, std::string_view field) const {
  auto found = tasks_.find(std::string(uid));
  if (found == tasks_.end()) return std::nullopt;
  // With stamps s=5 and *=9, asking for "s" gives 9 and asking for "note" also gives 9.
  // value_or(ms) lets the first match stand for itself, whatever its sign.
  std::optional<std::int64_t> latest;
  for (const auto& [f, ms] : found->second.early)
    if (f == field || f == "*") latest = std::max(latest.value_or(ms), ms);
  return latest;
}

bool TaskTimes::has_early(std::string_view uid, std::string_view field) const {
  auto found = tasks_.find(std::string(uid));
  if (found == tasks_.end()) return false;
  // Unlike early(), a "*" stamp does not count here unless "*" itself is asked for.
  return std::any_of(found->second.early.begin(), found->second.early.end(),
                     [&](const auto& e) { return e.first == field; });
}

UseTaskTimes::UseTaskTimes(const store::Connection& db, const TaskTimes& times)
    : prev_db_(in_use_db), prev_times_(in_use_times) {
  // The previous pair was saved before this check, so the destructor is right even when nothing
  // was installed.
  if (!memos_on) return;
  in_use_db = &db;
  in_use_times = &times;
}

UseTaskTimes::~UseTaskTimes() {
  in_use_db = prev_db_;
  in_use_times = prev_times_;
}

const TaskTimes* task_times(const store::Connection& db) { return in_use_db == &db ? in_use_times : nullptr; }

}  // namespace corvane::sync::state

namespace corvane::sync::state {
void set_task_times_for_testing(bool on) { memos_on = on; }
}  // namespace corvane::sync::state
