#include "core/store/unfinished_tasks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/md/md.h"
#include "core/store/derived.h"
#include "core/store/lists.h"

namespace store {
namespace {

// The live task rows of the dates from ?1 to ?2, newest date first and,
// within a date, the newest row first. The tracking sums are asked only of
// a task that has tracking at all: the index of the tracking rows answers
// that without a statement of its own for every task.
constexpr const char* kRows =
    "SELECT date, pos, added_at, done_at, remind_at, start, minutes, muted, "
    "CASE WHEN id IN (SELECT task_id FROM track) THEN "
    "(SELECT coalesce(sum(ended - started), 0) FROM track WHERE task_id = task.id AND ended IS NOT NULL) "
    "ELSE 0 END, "
    "CASE WHEN id IN (SELECT task_id FROM track) THEN "
    "(SELECT max(started) FROM track WHERE task_id = task.id AND ended IS NULL) END, "
    "note, link, place, routine_id FROM task WHERE date BETWEEN ?1 AND ?2 AND removed_at IS NULL "
    "ORDER BY date DESC, id DESC";

void fill_from_row(md::Task& task, std::optional<std::string>& place_json, const Stmt& q) {
  task.added_at = q.opt_int64(2);
  task.done_at = q.opt_int64(3);
  task.remind_at = q.opt_int64(4);
  task.start = q.opt_int64(5);
  task.minutes = q.opt_int64(6);
  task.muted = q.int64(7) != 0;
  task.tracked = q.int64(8);
  task.running = q.opt_int64(9);
  task.note = q.text(10);
  task.link = q.text(11);
  place_json = q.opt_text(12);
  task.routine = q.opt_int64(13);
}

// Whether the range's rows are better read in one walk: unless the days
// with nothing open, whose rows the walk passes over, hold more tasks than
// the days listed. Only the cost depends on it.
Result<bool> one_walk(Connection& db, std::string_view from, std::string_view to) {
  auto q = db.prepare(
      "SELECT coalesce(sum(CASE WHEN open > 0 THEN open + done END), 0), "
      "coalesce(sum(CASE WHEN open > 0 THEN 0 ELSE done END), 0) FROM day WHERE date BETWEEN ?1 AND ?2");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return true;
  return q->int64(1) <= q->int64(0);
}

}  // namespace

Result<std::vector<DayTasks>> unfinished_tasks(Connection& db, std::string_view from, std::string_view to) {
  auto walk = one_walk(db, from, to);
  if (!walk) return walk.error();
  auto days = db.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  if (!days) return days.error();
  days->bind(1, from).bind(2, to);
  auto rows = db.prepare(kRows);
  if (!rows) return rows.error();
  // In one walk the rows stand on the first row not yet taken; day by day
  // the statement is run again for each day.
  bool row_ready = false;
  if (*walk) {
    rows->bind(1, from).bind(2, to);
    auto first = rows->step();
    if (!first) return first.error();
    row_ready = *first;
  }
  std::vector<DayTasks> out;
  for (;;) {
    auto more = days->step();
    if (!more) return more.error();
    if (!*more) break;
    DayTasks day{days->text(0), {}};
    std::vector<md::Task> tasks = md::tasks(days->text_view(1));
    if (!*walk) {
      rows->reset();
      rows->bind(1, day.date).bind(2, day.date);
      auto first = rows->step();
      if (!first) return first.error();
      row_ready = *first;
    }
    // Rows of later dates belong to days not listed.
    while (row_ready && rows->text_view(0) > day.date) {
      auto next = rows->step();
      if (!next) return next.error();
      row_ready = *next;
    }
    std::vector<char> open_at(tasks.size());
    std::size_t open = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) open += (open_at[i] = tasks[i].done ? 0 : 1);
    // A position that two rows claim takes the newest row's fields, as
    // when a date's rows were read oldest first, each over the one before:
    // the newest comes first here, so a position is filled once only.
    std::vector<char> filled(tasks.size());
    std::vector<std::optional<std::string>> places(tasks.size());
    while (row_ready && rows->text_view(0) == day.date) {
      const std::int64_t pos = rows->int64(1);
      if (pos >= 0 && static_cast<std::uint64_t>(pos) < tasks.size()) {
        const auto at = static_cast<std::size_t>(pos);
        if (open_at[at] && !filled[at]) {
          fill_from_row(tasks[at], places[at], *rows);
          filled[at] = 1;
        }
      }
      auto next = rows->step();
      if (!next) return next.error();
      row_ready = *next;
    }
    day.tasks.reserve(open);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (!open_at[i]) continue;
      fill_derived(tasks[i], places[i]);
      day.tasks.push_back(std::move(tasks[i]));
    }
    out.push_back(std::move(day));
  }
  return out;
}

}  // namespace store
