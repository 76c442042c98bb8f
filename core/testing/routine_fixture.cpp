/*
 * Drives the store's routine calls for tests and reads the results back with plain SQL. Local
 * times pass through instant(), both for the starting clock and for later moves. Setup calls throw
 * when the store refuses them, while the readers answer with an empty value when a query cannot be
 * prepared.
 */
#include "core/testing/routine_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/rules/routine.h"
#include "core/base/dates.h"

namespace testing_support {

// The zone member is declared before the clock, so TZ is already switched when instant() resolves
// the time. The clock counts milliseconds, hence the factor 1000.
RoutineStore::RoutineStore(const std::string& zone, const std::string& local)
    : zone_(zone), clock_(instant(local) * 1000) {}

std::int64_t RoutineStore::instant(const std::string& local) {
  // The first ten characters are the date: "2024-03-05 09:00" gives "2024-03-05" as the day to
  // resolve against.
  auto t = store::resolve_time(local, local.substr(0, 10));
  if (!t) throw std::runtime_error("not a local time: " + local);
  return *t;
}

void RoutineStore::at(const std::string& local) { clock_.set(instant(local) * 1000); }

std::int64_t RoutineStore::add(const std::string& text, const std::string& rule_json,
                               const std::optional<std::string>& remind, std::int64_t minutes) {
  auto rule = routine::Rule::parse(rule_json);
  if (!rule) throw std::runtime_error("not a rule: " + rule.error());
  auto id = s().save_routine(std::nullopt, text, *rule, remind, minutes);
  if (!id) throw std::runtime_error("routine refused: " + id.error().text());
  return *id;
}

void RoutineStore::page(const std::string& date, const std::string& body) {
  // The day is read inside the same write as it is replaced, because write_day takes the stored
  // day along with the new body.
  auto done = s().write([&]() -> store::Status {
    auto stored = store::read_day(db(), date);
    if (!stored) return stored.error();
    return store::write_day(db(), date, *stored, body, false);
  });
  if (!done) throw std::runtime_error("page not written: " + done.error().text());
}

std::string RoutineStore::body(const std::string& date) {
  // A failed read gives the same empty text as an empty page.
  auto stored = store::read_day(db(), date);
  return stored ? stored->body : "";
}

namespace {

// read_row takes these columns by position, so a change in the order here must be made there too.
constexpr const char* kRowColumns =
    "SELECT id, date, pos, text, routine_id, routine_uid, uid, remind_at, start, minutes, done_at, removed_at, "
    "muted FROM task ";

RoutineTaskRow read_row(const store::Stmt& q) {
  return RoutineTaskRow{q.int64(0),      q.text(1),      q.int64(2),      q.text(3),       q.opt_int64(4),
                 q.opt_text(5),   q.opt_text(6),  q.opt_int64(7),  q.opt_int64(8), q.opt_int64(9),
                 q.opt_int64(10), q.opt_int64(11), q.int64(12) != 0};
}

}  // namespace

std::vector<RoutineTaskRow> RoutineStore::rows(const std::string& date, bool all) {
  std::string sql = kRowColumns;
  // The IS NOT NULL test is 0 for live rows and 1 for removed ones, so live rows come first; id
  // settles equal positions.
  sql += all ? "WHERE date = ?1 ORDER BY removed_at IS NOT NULL, pos, id"
             : "WHERE date = ?1 AND removed_at IS NULL ORDER BY pos";
  auto q = db().prepare(sql);
  std::vector<RoutineTaskRow> out;
  if (!q) return out;
  q->bind(1, date);
  while (*q->step()) out.push_back(read_row(*q));
  return out;
}

RoutineTaskRow RoutineStore::row(std::int64_t id) {
  auto q = db().prepare(std::string(kRowColumns) + "WHERE id = ?1");
  if (!q) return {};
  q->bind(1, id);
  // An unknown id gives a default row, recognisable by its id of 0.
  if (!*q->step()) return {};
  return read_row(*q);
}

std::vector<std::tuple<std::int64_t, std::string, std::optional<std::int64_t>>> RoutineStore::log() {
  std::vector<std::tuple<std::int64_t, std::string, std::optional<std::int64_t>>> out;
  auto q = db().prepare("SELECT routine_id, date, task_id FROM routine_log ORDER BY routine_id, date");
  if (!q) return out;
  while (*q->step()) out.emplace_back(q->int64(0), q->text(1), q->opt_int64(2));
  return out;
}

std::string RoutineStore::routine_uid(std::int64_t id) {
  auto q = db().prepare("SELECT uid FROM routine WHERE id = ?1");
  if (!q) return {};
  q->bind(1, id);
  if (!*q->step()) return {};
  // A missing routine and one whose uid is NULL both come back as "".
  return q->opt_text(0).value_or("");
}

}  // namespace testing_support
