// Days: reading a day's page with its tasks, and the one writer through
// which every change of a page's text goes (new revision, kept copy, task
// mirror, thinning of old copies).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/derived.h"
#include "core/store/day.h"
#include "core/store/label_facts.h"
#include "core/store/open_texts.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {
namespace {

// The newest revisions of a day that are always kept, whatever their age.
constexpr int kKeptRevisions = 200;

// The day view read inside the caller's snapshot. The page is parsed once
// for both its tasks and its HTML: the parse is most of the view's cost.
Result<Day> read_view(Connection& db, std::string_view date) {
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  md::Page page = md::read(stored->body);
  auto tasks = fill_tasks(db, date, std::move(page.scan.tasks));
  if (!tasks) return tasks.error();
  Day day;
  day.date = std::string(date);
  day.body = std::move(stored->body);
  day.rev = stored->rev;
  day.base_rev = stored->rev;
  day.tasks = std::move(*tasks);
  day.html = std::move(page.html);
  return day;
}

// Sets the fields that the task's row knows; `q` is on one row of the
// fill query. The place stays JSON here: fill_derived reads it.
void fill_from_row(md::Task& task, std::optional<std::string>& place_json, const Stmt& q) {
  task.added_at = q.opt_int64(1);
  task.done_at = q.opt_int64(2);
  task.remind_at = q.opt_int64(3);
  task.start = q.opt_int64(4);
  task.minutes = q.opt_int64(5);
  task.muted = q.int64(6) != 0;
  task.tracked = q.int64(7);
  task.running = q.opt_int64(8);
  task.note = q.text(9);
  task.link = q.text(10);
  place_json = q.opt_text(11);
  task.routine = q.opt_int64(12);
}

}  // namespace

Error day_too_long() { return Error::message(l10n::fill("This day is too long to save (1 MB limit).")); }

Result<std::int64_t> next_revision(std::int64_t stored, std::int64_t kept) {
  const std::int64_t last = std::max(stored, kept);
  if (last >= kRevisionLimit) return Error::message(l10n::fill("This day's versions can't be numbered any further."));
  return std::max<std::int64_t>(last, 0) + 1;
}

Result<StoredDay> read_day(Connection& db, std::string_view date) {
  if (db.catching_up())
    if (const SyncHook* hook = sync_hook())
      if (auto s = hook->catch_up_day(db, date); !s) return s.error();
  auto q = db.prepare("SELECT body, rev FROM day WHERE date = ?1");
  if (!q) return q.error();
  q->bind(1, date);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return StoredDay{};
  return StoredDay{q->text(0), q->int64(1)};
}

namespace {

Status write_read_day_now(Connection& db, std::string_view date, const StoredDay& stored, std::string_view body,
                          std::vector<md::Task> tasks) {
  const auto done = std::count_if(tasks.begin(), tasks.end(), [](const md::Task& t) { return t.done; });
  const auto open = static_cast<std::int64_t>(tasks.size()) - done;
  // Numbered past the day's kept revisions too: a day row that fell behind
  // them (or is gone while they remain) must not hand out a taken number.
  // The primary key of `revision` makes this one index lookup.
  auto kept = db.query_int("SELECT max(rev) FROM revision WHERE date = ?1", date);
  if (!kept) return kept.error();
  auto next = next_revision(stored.rev, kept->value_or(0));
  if (!next) return next.error();
  const std::int64_t rev = *next;
  // Read before the triggers of the day table forget them.
  const LabelsBefore labels_were = labels_before(db, date);
  const OpenTextsBefore open_were = open_texts_before(db, date);
  if (auto s = db.run(
          "INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(date) DO UPDATE SET body = ?2, rev = ?3, open = ?4, done = ?5",
          date, body, rev, open, static_cast<std::int64_t>(done));
      !s)
    return s;
  if (auto s = db.run("INSERT INTO revision(date, rev, body, at) VALUES(?1, ?2, ?3, datetime('now'))", date,
                      rev, body);
      !s)
    return s;
  if (auto s = mirror_tasks(db, date, tasks, now()); !s) return s;
  if (auto s = remember_day_labels(db, date, tasks, labels_were); !s) return s;
  if (auto s = remember_open_texts(db, date, open, tasks, open_were); !s) return s;
  // The change capture reads this text next and need not parse it again.
  sync_hook()->offer_page(db, body, std::move(tasks));
  // Keeps the newest revisions, and of the older ones the last of each
  // clock hour for thirty days.
  return db.run(
      "DELETE FROM revision WHERE date = ?1 AND rev <= ?2 AND (at < datetime('now', '-30 days') OR "
      "substr(at, 1, 13) = (SELECT substr(n.at, 1, 13) FROM revision n WHERE n.date = ?1 AND "
      "n.rev > revision.rev ORDER BY n.rev LIMIT 1))",
      date, rev - kKeptRevisions);
}

}  // namespace

Status write_day(Connection& db, std::string_view date, const StoredDay& stored, std::string_view body,
                 bool force) {
  if (!force && body == stored.body) return {};
  return write_read_day_now(db, date, stored, body, md::tasks(body));
}

Status write_read_day(Connection& db, std::string_view date, const StoredDay& stored, std::string_view body,
                      std::vector<md::Task> tasks) {
  if (body == stored.body) return {};
  return write_read_day_now(db, date, stored, body, std::move(tasks));
}

Status write_day_checked(Connection& db, std::string_view date, const StoredDay& stored, std::string_view body) {
  if (body != stored.body && body.size() > std::max(kDayLimit, stored.body.size())) return day_too_long();
  return write_day(db, date, stored, body, false);
}

Result<std::vector<md::Task>> fill_tasks(Connection& db, std::string_view date, std::vector<md::Task> tasks) {
  return fill_some_tasks(db, date, std::move(tasks), [](const md::Task&) { return true; });
}

Result<std::vector<md::Task>> fill_some_tasks(Connection& db, std::string_view date, std::vector<md::Task> tasks,
                                              const std::function<bool(const md::Task&)>& keep) {
  // Which tasks are kept is known from the page alone; the rows of the
  // others are passed over without copying their texts.
  std::vector<char> kept_at(tasks.size());
  std::size_t wanted = 0;
  for (std::size_t i = 0; i < tasks.size(); ++i) wanted += (kept_at[i] = keep(tasks[i]) ? 1 : 0);
  std::vector<md::Task> kept;
  if (wanted == 0) return kept;
  auto q = db.prepare(
      "SELECT pos, added_at, done_at, remind_at, start, minutes, muted, "
      "(SELECT coalesce(sum(ended - started), 0) FROM track WHERE task_id = task.id AND ended IS NOT NULL), "
      "(SELECT max(started) FROM track WHERE task_id = task.id AND ended IS NULL), "
      "note, link, place, routine_id FROM task WHERE date = ?1 AND removed_at IS NULL");
  if (!q) return q.error();
  q->bind(1, date);
  std::vector<std::optional<std::string>> places(tasks.size());
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    const std::int64_t pos = q->int64(0);
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= tasks.size()) continue;
    const auto at = static_cast<std::size_t>(pos);
    if (kept_at[at]) fill_from_row(tasks[at], places[at], *q);
  }
  // The note's HTML, the links and the place cost the most; only kept
  // tasks need them.
  kept.reserve(wanted);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (!kept_at[i]) continue;
    fill_derived(tasks[i], places[i]);
    kept.push_back(std::move(tasks[i]));
  }
  return kept;
}

Result<Day> Store::day(std::string_view date) {
  if (auto valid = valid_date(date); !valid) return valid.error();
  // Inside a caller's transaction the snapshot is already the caller's.
  const bool own = !conn_.in_transaction();
  if (own)
    if (auto begun = conn_.begin_deferred(); !begun) return begun.error();
  auto view = read_view(conn_, date);
  if (own) conn_.rollback_quietly();
  if (!view) return view.error();
  return view;
}

}  // namespace store
