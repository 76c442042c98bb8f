// Nudges: reminders before planned starts, a nudge at the time the user
// usually does a recurring thing, two check-ins a day and a morning nudge
// on a day without a task of the user's own. Quiet hours hold back only
// what the store learned by itself (habits, check-ins).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/rules/game.h"
#include "core/rules/habit.h"
#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/local_time.h"
#include "core/store/notice_memory.h"
#include "core/store/notices.h"
#include "core/store/store.h"

namespace store {
namespace {

constexpr std::int64_t kHistory = 7'776'000;  // 90 days

// The local minute of the day, 0 to 1439. A failed conversion gives 0, which reads as midnight and
// leaves nearly all of today still to come.
std::int64_t minute_now() {
  std::time_t n = static_cast<std::time_t>(now());
  std::tm tm{};
  if (!localtime_r(&n, &tm)) return 0;
  return tm.tm_hour * 60 + tm.tm_min;
}

// "HH:MM" (trimmed) as minutes; nothing for any other text.
std::optional<std::int64_t> read_minute(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  std::tm tm{};
  const std::string s(text);
  const char* end = strptime(s.c_str(), "%H:%M", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return tm.tm_hour * 60 + tm.tm_min;
}

// The planned-start nudges of one day; `after` drops those not later than
// the minute given.
Status planned_starts(std::string_view date, const std::vector<NoticeTask>& tasks, std::optional<std::int64_t> after,
                      std::vector<Reminder>& out) {
  for (const NoticeTask& t : tasks) {
    if (t.done || t.reminded || !t.start) continue;
    // Ten minutes ahead of the start, except that a start before 00:10 keeps its own minute; 5
    // less 10 would fall into the day before.
    const std::int64_t m = *t.start < 10 ? *t.start : *t.start - 10;
    if (after && !(*after < m)) continue;
    // nudge_entry tells a planned start by the literal "At " at the head of the title, so this
    // prefix must not be changed or translated on its own.
    auto e = nudge_entry(date, m, t.id, "At " + format_minute(*t.start), t.text);
    if (!e) return e.error();
    out.push_back(std::move(*e));
  }
  return {};
}

// The minute is that of the earliest member, already moved ten minutes ahead. The pointers lead
// into the task vector given to habit_groups, which has to outlive the groups and stay unchanged.
struct Group {
  std::int64_t minute = 0;
  std::vector<const NoticeTask*> tasks;
};

// Habit nudges, grouped: tasks usually done within 20 minutes of the first
// of a group share one notification.
std::vector<Group> habit_groups(const std::vector<NoticeTask>& tasks, const std::vector<Finished>& before_today,
                                game::Date today, std::int64_t from, std::int64_t to) {
  std::vector<std::pair<std::int64_t, const NoticeTask*>> kept;
  for (const NoticeTask& t : tasks) {
    // Done tasks are kept, so that finishing one does not reshape the groups or shift the ids made
    // from their index; day_nudges leaves them out of the text.
    if (t.reminded || t.start) continue;
    auto learned = habit::learn(habit_samples(before_today, t.routine, habit::key(t.text)), today);
    if (!learned || learned->minute < 10) continue;
    const std::int64_t m = learned->minute - 10;
    if (!quiet(m, from, to)) kept.emplace_back(m, &t);
  }
  // The grouping below walks forward once and needs rising minutes; the task id settles ties, so
  // the order is fixed.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->id < b.second->id;
  });
  std::vector<Group> groups;
  for (std::size_t i = 0; i < kept.size() && groups.size() < 6;) {
    // The span is measured from the first member, not the last one added: with 480, 500 and 515
    // the first two share a group and 515 opens the next. The first member always fits its own
    // span, so i moves on in every pass.
    Group g{kept[i].first, {}};
    while (i < kept.size() && kept[i].first <= g.minute + 20) g.tasks.push_back(kept[i++].second);
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace

// The start is quiet and the end is not. With 1320 and 420 the range wraps past midnight: 1320 and
// 419 are quiet, 420 is not. Equal ends mean no quiet at all, not a whole quiet day.
bool quiet(std::int64_t minute, std::int64_t from, std::int64_t to) {
  if (from == to) return false;
  if (from < to) return from <= minute && minute < to;
  return minute >= from || minute < to;
}

// The fallback stands in for a setting that is not stored. A stored text that cannot be read
// becomes 0, midnight, and not the fallback.
Result<std::int64_t> Store::minute_setting(std::string_view key, std::string_view fallback) {
  auto stored = setting(key);
  if (!stored) return stored.error();
  return read_minute(*stored ? std::string_view(**stored) : fallback).value_or(0);
}

Result<std::vector<NoticeTask>> tasks_for_notices(Connection& db, std::string_view date) {
  auto start = resolve_time("00:00", date);
  auto q = db.prepare(
      "SELECT id, text, routine_id, remind_at, start, done_at IS NOT NULL FROM task "
      "WHERE date = ?1 AND removed_at IS NULL AND muted = 0 ORDER BY pos");
  if (!q) return q.error();
  q->bind(1, date);
  std::vector<NoticeTask> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    NoticeTask t;
    t.id = q->int64(0);
    t.text = q->text(1);
    t.routine = q->opt_int64(2);
    const auto remind = q->opt_int64(3);
    // A reminder counts only from the day's local midnight on; one left over from an earlier day
    // does not hold back the nudges. If midnight cannot be resolved, no task counts as reminded.
    t.reminded = remind && start && *remind >= *start;
    t.start = q->opt_int64(4);
    t.done = q->int64(5) != 0;
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// The rows finished after `from` and before `until`, earliest first.
Result<std::vector<Finished>> finished_between(Connection& db, std::int64_t from, std::int64_t until) {
  // Earliest first, so a habit's text is the one it was first done as.
  auto q = db.prepare(
      "SELECT text, routine_id, done_at FROM task WHERE done_at > ?1 AND done_at < ?2 AND removed_at IS NULL "
      "ORDER BY done_at, id");
  if (!q) return q.error();
  q->bind(1, from).bind(2, until);
  LocalTime local;
  std::vector<Finished> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    auto when = local.at(q->int64(2));
    if (!when) continue;
    std::string text = q->text(0);
    // Taken before the next line moves text away; the braces there are evaluated left to right.
    std::string key = habit::key(text);
    out.push_back({std::move(text), q->opt_int64(1), *when, std::move(key)});
  }
  return out;
}

}  // namespace

Result<std::vector<Finished>> habit_history(Connection& db) { return finished_between(db, now() - kHistory, INT64_MAX); }

Result<std::vector<Finished>> habit_history_before(Connection& db, game::Date today) {
  // No zone's clock is a day or more behind UTC, so a moment two days
  // after today's UTC midnight falls after today wherever it is read: such
  // rows are never kept and need not be read (a clock set back can leave
  // many). The rest are told by their local date.
  constexpr std::int64_t kDay = 86'400;
  auto rows = finished_between(db, now() - kHistory, (game::day_number(today) + 2) * kDay);
  if (!rows) return rows.error();
  std::erase_if(*rows, [&](const Finished& f) { return f.done.date >= today; });
  return rows;
}

// A row counts when either its routine or its text key matches, so a routine keeps its history
// after its text is reworded. An empty key matches nothing.
std::vector<game::Moment> habit_samples(const std::vector<Finished>& rows, std::optional<std::int64_t> routine,
                                        std::string_view key) {
  std::vector<game::Moment> out;
  for (const Finished& f : rows) {
    // Both must be present: comparing the optionals themselves would make any two tasks without a
    // routine match.
    const bool same_routine = routine && f.routine && *routine == *f.routine;
    if (same_routine || (!key.empty() && f.key == key)) out.push_back(f.done);
  }
  return out;
}

Result<Reminder> nudge_entry(std::string_view date, std::int64_t minute, std::int64_t id, std::string title,
                             std::string text) {
  // Going through the clock time and the date, instead of adding minutes to midnight, keeps the
  // local hour right on days when the clocks change.
  auto at = resolve_time(format_minute(minute), date);
  if (!at) return at.error();
  Reminder r;
  r.id = id;
  r.kind = title.starts_with("At ") ? "reminder" : "nudge";
  r.title = std::move(title);
  r.text = std::move(text);
  r.date = std::string(date);
  r.at = *at;
  return r;
}

// Adds planned starts, then habits, then check-ins, which depend on the times the habits took. An
// error in any step gives up the whole list.
Result<std::vector<Reminder>> Store::day_nudges() {
  auto habits_on = switch_on(*this, "habits");
  if (!habits_on) return habits_on.error();
  auto checkins_on = switch_on(*this, "checkins");
  if (!checkins_on) return checkins_on.error();
  const std::string today = store::today(), tomorrow = days_ago(-1);
  const std::int64_t m_now = minute_now();
  auto t_today = tasks_for_notices(conn_, today);
  if (!t_today) return t_today.error();
  auto from = minute_setting("quiet_from", "22:00");
  if (!from) return from.error();
  auto to = minute_setting("quiet_to", "07:00");
  if (!to) return to.error();
  auto t_tomorrow = tasks_for_notices(conn_, tomorrow);
  if (!t_tomorrow) return t_tomorrow.error();

  std::vector<Reminder> out;
  if (auto s = planned_starts(today, *t_today, m_now, out); !s) return s.error();
  if (auto s = planned_starts(tomorrow, *t_tomorrow, std::nullopt, out); !s) return s.error();

  std::vector<Finished> history;
  const auto first_today = game::parse_date(today);
  if ((*habits_on || *checkins_on) && first_today) {
    auto h = finished_before(*this, *first_today);
    if (!h) return h.error();
    history = std::move(*h);
  }
  const game::Date day = *game::parse_date(today);
  std::vector<std::int64_t> habit_minutes;
  if (*habits_on) {
    const auto groups = habit_groups(*t_today, history, day, *from, *to);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Group& group = groups[g];
      // Noted before the checks below, so a group that is past or all done still keeps a check-in
      // away from its time.
      habit_minutes.push_back(group.minute);
      std::vector<std::string> members;
      for (const NoticeTask* t : group.tasks)
        if (!t->done) members.push_back(t->text);
      if (!(m_now < group.minute) || members.empty()) continue;
      // A lone task uses its own id; a shared nudge gets one from -21 to -26 by its index. The
      // size counts done members too, so the id does not change as tasks are finished.
      const std::int64_t id = group.tasks.size() == 1 ? group.tasks[0]->id : -(20 + static_cast<std::int64_t>(g) + 1);
      // Puts the ten minutes back and rounds down to five: a usual time of 08:13 is minute 483
      // here, then 493, and is told as 08:10.
      const std::string around = format_minute((group.minute + 10) / 5 * 5);
      auto e = nudge_entry(today, group.minute, id, l10n::fill("You usually do this around {around}", {{"around", around}}),
                           list_phrase(members));
      if (!e) return e.error();
      out.push_back(std::move(*e));
    }
  }
  if (*checkins_on) {
    std::vector<game::Moment> recent;
    for (const Finished& f : history)
      if (game::day_number(day) - game::day_number(f.done.date) < 31) recent.push_back(f.done);
    const auto [t1, t2] = habit::check_ins(recent);
    std::vector<std::string> open;
    for (const NoticeTask& t : *t_today)
      if (!t.done) open.push_back(t.text);
    for (auto [t, id] : {std::pair{t1, std::int64_t{-10}}, std::pair{t2, std::int64_t{-11}}}) {
      if (!(m_now < t) || open.empty() || quiet(t, *from, *to)) continue;
      // Less than 30 minutes from a habit nudge the check-in is dropped: one at 12:40 blocks
      // 13:00, one at 12:30 does not.
      const bool near_habit = std::any_of(habit_minutes.begin(), habit_minutes.end(),
                                          [t = t](std::int64_t c) { return std::llabs(c - t) < 30; });
      if (near_habit) continue;
      auto e = nudge_entry(today, t, id, l10n::fill("{n} tasks left today", {{"n", open.size()}}), list_phrase(open));
      if (!e) return e.error();
      out.push_back(std::move(*e));
    }
  }
  return out;
}

Result<std::vector<Reminder>> Store::nudges() {
  auto on = switch_on(*this, "nudge");
  if (!on) return on.error();
  if (!*on) return std::vector<Reminder>{};
  auto stored = setting("nudge_at");
  if (!stored) return stored.error();
  const std::string time = *stored ? **stored : "09:00";
  // The streak is asked for only when a nudge tells it.
  std::optional<std::uint64_t> streak;
  const std::int64_t at_now = now();
  std::vector<Reminder> out;
  for (std::int64_t k = 0; k < 3; ++k) {
    const std::string d = days_ago(-k);
    auto own = conn_.query_int(
        "SELECT EXISTS(SELECT 1 FROM task WHERE date = ?1 AND removed_at IS NULL AND routine_id IS NULL)", d);
    if (!own) return own.error();
    auto at = resolve_time(time, d);
    // A time that cannot be resolved on this date skips the day and lets the others through.
    if (!at) continue;
    if (own->value_or(0) != 0 || !(at_now < *at)) continue;
    // Read at most once and shared by today and tomorrow; the third day's text never tells the
    // streak.
    if (k <= 1 && !streak) {
      auto days = streak_of(*this);
      if (!days) return days.error();
      streak = *days;
    }
    Reminder r;
    r.id = -1 - k;
    r.title = l10n::fill("Your panda is hungry");
    // The test of k comes first because streak may still be empty when k is 2; it is filled only
    // for the two earlier days.
    r.text = k <= 1 && *streak >= 2 ? l10n::fill("Add today's first task to keep your {n} day streak.", {{"n", *streak}})
                                   : l10n::fill("What would you like to get done today?");
    r.kind = "nudge";
    r.date = d;
    r.at = *at;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace store
