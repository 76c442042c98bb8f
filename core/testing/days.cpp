/*
 * Lets tests store a day's page and read pages and task rows back. Writing goes through the
 * store's own write and day writer and hands its status to the caller. The readers throw on a
 * database error instead, so an empty result can only mean that there is no such row.
 */
#include "core/testing/days.h"

#include <stdexcept>

namespace testing_support {
namespace {

// read_row picks these columns by number, so both must change together. The space at the end
// separates the table name from the WHERE clause that one_row appends.
const char* const kColumns =
    "SELECT id, date, pos, text, done_at, remind_at, scheduled_for, start, minutes, removed_at, note, link, place "
    "FROM task ";

TaskRow read_row(const store::Stmt& q) {
  TaskRow r;
  r.id = q.int64(0);
  r.date = q.text(1);
  r.pos = q.int64(2);
  r.text = q.text(3);
  r.done_at = q.opt_int64(4);
  r.remind_at = q.opt_int64(5);
  r.scheduled_for = q.opt_int64(6);
  r.start = q.opt_int64(7);
  r.minutes = q.opt_int64(8);
  r.removed_at = q.opt_int64(9);
  r.note = q.text(10);
  r.link = q.text(11);
  r.place = q.opt_text(12);
  return r;
}

// The values are bound in order to ?1, ?2 and so on, and only the first row found is read.
template <class... A>
std::optional<TaskRow> one_row(store::Store& store, const std::string& where, const A&... values) {
  auto q = store.db().prepare_once(std::string(kColumns) + where);
  if (!q) throw std::runtime_error(q.error().text());
  q->bind_all(values...);
  auto row = q->step();
  if (!row) throw std::runtime_error(row.error().text());
  if (!*row) return std::nullopt;
  return read_row(*q);
}

}  // namespace

store::Status put_day(store::Store& store, const std::string& date, const std::string& body) {
  // The stored page is read inside the same write that replaces it, because write_day works from
  // the old page and the new body together.
  return store.write([&]() -> store::Status {
    auto stored = store::read_day(store.db(), date);
    if (!stored) return stored.error();
    return store::write_day(store.db(), date, *stored, body, false);
  });
}

std::string page_of(store::Store& store, const std::string& date) {
  auto stored = store::read_day(store.db(), date);
  if (!stored) throw std::runtime_error(stored.error().text());
  return stored->body;
}

std::optional<TaskRow> task_row(store::Store& store, std::int64_t id) {
  return one_row(store, "WHERE id = ?1", id);
}

// When two live tasks of the day share the text, the one with the lower pos is returned.
std::optional<TaskRow> live_row(store::Store& store, const std::string& date, const std::string& text) {
  return one_row(store, "WHERE date = ?1 AND text = ?2 AND removed_at IS NULL ORDER BY pos LIMIT 1", date, text);
}

}  // namespace testing_support
