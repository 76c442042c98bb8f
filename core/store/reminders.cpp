// Task reminders, the record of which ones the desktop app handed to the
// system, and snoozing any notification of the schedule.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/base/civil.h"
#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/notices.h"
#include "core/store/store.h"

namespace store {
namespace {

constexpr std::int64_t kDay = 86400;

// Reads the current row of the query in reminders() by column position, so the SELECT list there
// and the indexes here must change together. A passed time counts as shown when it was handed over
// for that very time, else as missed and due. At now = 1000, a time of 1000 has already passed.
Reminder task_reminder(Stmt& q, std::int64_t now) {
  Reminder r;
  r.id = q.int64(0);
  r.date = q.text(1);
  r.text = q.text(2);
  r.at = q.int64(3);
  r.kind = "reminder";
  const bool handed_over = q.int64(4) != 0;
  if (r.at > now) {
    r.title = l10n::fill("Reminder");
  } else if (handed_over) {
    r.title = l10n::fill("Reminder");
    r.shown = true;
  } else {
    r.title = l10n::fill("Missed reminder");
    r.due = true;
  }
  return r;
}

// The kind of day notification a snooze of `id` keeps; nothing for ids
// that are not snoozed this way.
Result<std::optional<std::string>> snoozed_kind(Connection& db, std::int64_t id) {
  // Ids below -999 name rows of `later`, shifted by 1000: -1003 is row 3. The kind comes from that
  // row, so a repeated snooze keeps it.
  if (id < -999) {
    auto q = db.prepare("SELECT kind FROM later WHERE id = ?1");
    if (!q) return q.error();
    q->bind(1, -id - 1000);
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(q->text(0));
  }
  if (id >= -39 && id <= -10) return std::optional<std::string>("checkin");
  if (id == -50) return std::optional<std::string>("evening");
  if (id >= -9 && id <= -1) return std::optional<std::string>("nudge");
  return std::optional<std::string>();
}

}  // namespace

// Turns a local wall time, with `minute` counted from midnight, into an instant. Empty when a
// clock change skips that wall time, so callers need a fallback.
std::optional<std::int64_t> local_instant(std::int64_t y, int m, int d, std::int64_t minute) {
  // The wall time read as if it were UTC: 1970-01-02 at minute 540 gives 86400 + 32400 = 118800.
  const std::int64_t wall = civil::days_from_civil(y, m, d) * kDay + minute * 60;
  std::optional<std::int64_t> best;
  // The offsets in force a day either side cover every clock change; a
  // candidate counts only when it reads back as the same wall time.
  for (std::int64_t probe : {wall - kDay, wall, wall + kDay}) {
    std::time_t p = static_cast<std::time_t>(probe);
    std::tm tm{};
    if (!localtime_r(&p, &tm)) continue;
    const std::int64_t t = wall - tm.tm_gmtoff;
    std::time_t c = static_cast<std::time_t>(t);
    std::tm back{};
    if (!localtime_r(&c, &back)) continue;
    const std::int64_t read = civil::days_from_civil(back.tm_year + 1900, back.tm_mon + 1, back.tm_mday) * kDay +
                              back.tm_hour * 3600 + back.tm_min * 60 + back.tm_sec;
    // A wall time repeated when clocks are set back has two matches, and the later one wins: with
    // offsets 7200 and 3600, wall - 3600 beats wall - 7200.
    if (read == wall && (!best || t > *best)) best = t;
  }
  return best;
}

// Any `how` above 2 means 09:00 on the next day. Ten minutes is the fallback when local time can't
// be worked out or the wall time doesn't exist.
std::int64_t snooze_time(std::uint8_t how, std::int64_t now) {
  std::time_t n = static_cast<std::time_t>(now);
  std::tm tm{};
  if (!localtime_r(&n, &tm)) return now + 600;
  const std::int64_t y = tm.tm_year + 1900;
  const int m = tm.tm_mon + 1, d = tm.tm_mday;
  std::optional<std::int64_t> t;
  if (how == 0) return now + 600;
  if (how == 1) return now + 3600;
  if (how == 2) {
    // From 17:00 on, 18:00 is at most an hour away or already past, so two hours are added
    // instead: 16:30 gives 18:00, 17:30 gives 19:30.
    if (tm.tm_hour >= 17) return now + 7200;
    t = local_instant(y, m, d, 18 * 60);
  } else {
    const auto next = civil::civil_from_days(civil::days_from_civil(y, m, d) + 1);
    t = local_instant(next.year, next.month, next.day, 9 * 60);
  }
  return t ? *t : now + 600;
}

Result<Day> Store::set_reminder(std::string_view date, std::size_t index, std::string_view text,
                                std::optional<std::int64_t> at) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  if (at && *at <= now())
    return Error::message(l10n::fill("That time has already passed. Choose a later one."));
  auto written = write([&]() -> Status {
    auto stored = read_day(conn_, date);
    if (!stored) return stored.error();
    const auto lines = md::tasks(stored->body);
    // Rows are brought in line with the page first, because the update below finds its row by the
    // position located in the page.
    if (auto s = mirror_tasks(conn_, date, lines, now()); !s) return s.error();
    auto found = md::locate(lines, index, text, md::Want::Open);
    if (!found) return Error::no_task(std::string(text));
    // Clearing scheduled_for makes the new time count as not yet handed over. A set time also
    // unmutes, while clearing the reminder leaves muted alone.
    if (auto s = conn_.run("UPDATE task SET remind_at = ?3, scheduled_for = NULL, "
                           "muted = CASE WHEN ?3 IS NULL THEN muted ELSE 0 END "
                           "WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL",
                           date, static_cast<std::int64_t>(*found), at);
        !s)
      return s.error();
    if (conn_.changes() == 0) return Error::no_task(std::string(text));
    return {};
  });
  if (!written) return written.error();
  return day(date);
}

Result<std::vector<Reminder>> Store::reminders() {
  // One reading of the clock serves both the query and the split into ahead or passed. Reminders
  // that passed a day ago or more drop out.
  const std::int64_t at = now();
  auto q = conn_.prepare(
      "SELECT id, date, text, remind_at, scheduled_for IS remind_at FROM task WHERE remind_at IS NOT NULL AND "
      "done_at IS NULL AND removed_at IS NULL AND muted = 0 AND remind_at > ?1 - 86400 ORDER BY remind_at LIMIT 60");
  if (!q) return q.error();
  q->bind(1, at);
  std::vector<Reminder> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back(task_reminder(*q, at));
  }
  return out;
}

// Local bookkeeping of this device: no change capture, no change signal.
Status Store::mark_scheduled(const std::vector<Reminder>& items) {
  if (auto s = conn_.begin_immediate(); !s) return s;
  for (const Reminder& r : items) {
    // The time is matched too: a reminder moved after the list was made stays unmarked, so its new
    // time still counts as not handed over.
    if (auto s = conn_.run("UPDATE task SET scheduled_for = ?2 WHERE id = ?1 AND remind_at = ?2", r.id, r.at); !s) {
      conn_.rollback_quietly();
      return s;
    }
  }
  if (auto s = conn_.commit(); !s) {
    conn_.rollback_quietly();
    return s;
  }
  return {};
}

Status Store::snooze(std::int64_t id, std::uint8_t how) {
  const std::int64_t at = now();
  const std::int64_t t = snooze_time(how, at);
  if (id > 0) {
    auto spot = find_task(id);
    if (!spot) return spot.error();
    if (!*spot) return {};
    auto view = set_reminder((*spot)->date, static_cast<std::size_t>((*spot)->pos), (*spot)->text, t);
    if (!view) return view.error();
    return {};
  }
  return write([&]() -> Status {
    // Old snoozes go before the kind is looked up, so an id whose row passed more than a day ago
    // finds nothing and the snooze does nothing.
    if (auto s = conn_.run("DELETE FROM later WHERE at < ?1", at - kDay); !s) return s;
    auto kind = snoozed_kind(conn_, id);
    if (!kind) return kind.error();
    if (!*kind) return {};
    // Deleting by kind first leaves one pending snooze per kind, and also replaces the row being
    // snoozed.
    if (auto s = conn_.run("DELETE FROM later WHERE kind = ?1", **kind); !s) return s;
    return conn_.run("INSERT INTO later(kind, at) VALUES(?1, ?2)", **kind, t);
  });
}

}  // namespace store
