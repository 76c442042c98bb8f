/*
 * Works out the millisecond stamps that registers get when a task is captured or imported. The
 * central question is whether a task is its routine's hand-out, decided by recomputing handout_uid
 * from the row's routine and date and comparing it with the task's uid. Hand-outs are dated from
 * their day's floor, which needs no local clock, and other tasks from their own times. Lookups
 * consult the task_times memo first where they support it and fall back to SQL when it is absent
 * or lacks the uid. The last two functions search a day's text and list its stored versions.
 */
#include "core/sync/state/times.h"

#include <algorithm>
#include <limits>

#include "core/md/md_text.h"
#include "core/sync/join/import_times.h"
#include "core/sync/state/records.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {
namespace {

// Seconds as milliseconds, saturating instead of overflowing.
std::int64_t seconds_ms(std::int64_t s) {
  // The largest number of seconds whose product with 1000 still fits, so the multiplication below
  // cannot overflow on either side.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  if (s > kMax) return std::numeric_limits<std::int64_t>::max();
  if (s < -kMax) return std::numeric_limits<std::int64_t>::min();
  return s * 1000;
}

// The task's routine uid and date when it is that routine's hand-out.
store::Result<std::optional<std::string>> handout_routine_date(store::Connection& db, std::string_view uid) {
  // Only the date is returned. A task that belongs to a routine but has another uid gives none,
  // the same as a task without a routine.
  auto q = db.prepare("SELECT routine_uid, date FROM task WHERE uid = ?1 AND routine_uid IS NOT NULL");
  if (!q) return q.error();
  q->bind(1, uid);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row || handout_uid(q->text(0), q->text(1)) != uid) return std::optional<std::string>();
  return std::optional<std::string>(q->text(1));
}

}  // namespace

store::Result<std::optional<HandOutDate>> handout_date(store::Connection& db, std::string_view uid) {
  if (const TaskTimes* memo = task_times(db))
    if (const TaskTimeRow* r = memo->row(uid)) {
      if (!r->routine_uid || handout_uid(*r->routine_uid, r->date) != uid) return std::optional<HandOutDate>();
      return std::optional<HandOutDate>(HandOutDate{r->added_at, r->date});
    }
  auto q = db.prepare("SELECT added_at, routine_uid, date FROM task WHERE uid = ?1 AND routine_uid IS NOT NULL");
  if (!q) return q.error();
  q->bind(1, uid);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row || handout_uid(q->text(1), q->text(2)) != uid) return std::optional<HandOutDate>();
  return std::optional<HandOutDate>(HandOutDate{q->int64(0), q->text(2)});
}

store::Result<std::int64_t> added_ms(store::Connection& db, std::string_view uid) {
  auto handout = handout_date(db, uid);
  if (!handout) return handout.error();
  if (*handout) return day_floor_ms((*handout)->date);
  if (const TaskTimes* memo = task_times(db))
    if (const TaskTimeRow* r = memo->row(uid)) return std::max<std::int64_t>(1, seconds_ms(r->added_at));
  auto added = db.query_int("SELECT added_at FROM task WHERE uid = ?1", uid);
  if (!added) return added.error();
  // A missing row counts as 0 seconds and so gives 1, as does a negative time; 1700000000 seconds
  // gives 1700000000000.
  return std::max<std::int64_t>(1, seconds_ms(added->value_or(0)));
}

store::Result<bool> gone_early(store::Connection& db, std::string_view uid, std::string_view field) {
  if (field != "gone") return false;
  if (const TaskTimes* memo = task_times(db))
    if (memo->row(uid)) return memo->has_early(uid, field);
  auto found = db.query_int("SELECT 1 FROM sync_early WHERE uid = ?1 AND field = 'gone'", uid);
  if (!found) return found.error();
  return found->has_value();
}

// Takes the later of the field's own stamp and the "*" stamp, then applies the hand-out rules. For
// a task that is no hand-out the stamp is returned unchanged.
store::Result<std::optional<std::int64_t>> early_ms(store::Connection& db, std::string_view uid,
                                                    std::string_view field) {
  using Answer = std::optional<std::int64_t>;
  store::Result<std::optional<std::int64_t>> early = Answer();
  if (const TaskTimes* memo = task_times(db); memo && memo->row(uid))
    early = memo->early(uid, field);
  else
    early = db.query_int("SELECT max(ms) FROM sync_early WHERE uid = ?1 AND field IN (?2, '*')", uid, field);
  if (!early) return early.error();
  if (!*early) return Answer();
  auto handout = handout_date(db, uid);
  if (!handout) return handout.error();
  if (!*handout) return *early;
  // A hand-out's own making says nothing about when the user changed it.
  auto gone = gone_early(db, uid, field);
  if (!gone) return gone.error();
  // The extra 1000 covers the whole second of added_at, which has no finer precision: added at
  // 100, a stamp of 100500 is ignored and one of 101000 counts. A stamped "gone" is exempt from
  // this cut.
  if (**early < seconds_ms((*handout)->added_at) + 1000 && !*gone) return Answer();
  // One past the floor puts a real change after the values that the hand-out itself got at the
  // floor.
  return Answer(std::max(**early, day_floor_ms((*handout)->date) + 1));
}

store::Result<std::pair<Mode, std::int64_t>> handout_ms(store::Connection& db, std::string_view uid, bool import,
                                                        std::int64_t ms) {
  if (import) return std::pair{Mode::Import, ms};
  auto date = handout_routine_date(db, uid);
  if (!date) return date.error();
  if (!*date) return std::pair{Mode::Capture, ms};
  const std::int64_t floor = day_floor_ms(**date);
  auto added = read_reg(db, "t", uid, "added");
  if (!added) return added.error();
  // The "added" register tells a first capture from a later change. Until it exists `ms` is
  // ignored, so devices that hand out the same task on different clocks still produce equal
  // stamps.
  if (!*added) return std::pair{Mode::Capture, floor};
  return std::pair{Mode::Capture, std::max(ms, floor + 1)};
}

// Splits at line feeds and also tests the piece after the last one. Empty text is a single empty
// piece, so a blank `line` matches it.
bool has_line(std::string_view text, std::string_view line) {
  const std::string_view want = md::text::trim(line);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (md::text::trim(piece) == want) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

store::Result<std::vector<RevisionMs>> revisions_ms(store::Connection& db, std::string_view date) {
  // strftime's '%s' gives whole seconds, hence the factor 1000 and stamps that end in 000. Order
  // follows `rev`, not the time.
  auto q = db.prepare(
      "SELECT body, 1000 * CAST(strftime('%s', at) AS INTEGER) FROM revision WHERE date = ?1 ORDER BY rev");
  if (!q) return q.error();
  q->bind(1, date);
  std::vector<RevisionMs> revs;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    revs.push_back({q->text(0), q->int64(1)});
  }
  return revs;
}

}  // namespace corvane::sync::state
