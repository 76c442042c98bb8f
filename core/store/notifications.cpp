// The notification schedule: everything the desktop app hands to the
// system, computed afresh from the database and the clock. It writes
// nothing; a change elsewhere simply makes the app ask again.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/rules/live.h"
#include "core/base/dates.h"
#include "core/store/notice_memory.h"
#include "core/store/notices.h"
#include "core/store/store.h"

namespace store {
namespace {

// In seconds and compared strictly: 1799 apart counts as a duplicate, 1800 does not.
constexpr std::int64_t kNear = 1800;  // a snooze this close to its own kind is a duplicate

// Takes only open, live, unmuted tasks in page order, so the first names a sentence shows are
// those highest on the page.
Result<std::vector<std::string>> open_texts(Connection& db, std::string_view date) {
  auto q = db.prepare(
      "SELECT text FROM task WHERE date = ?1 AND done_at IS NULL AND removed_at IS NULL AND muted = 0 ORDER BY pos");
  if (!q) return q.error();
  q->bind(1, date);
  auto out = q->texts();
  return out;
}

// The setting holds a single date, so at most one day counts as closed at a time; when it was
// never set, no day does.
Result<bool> closed(Store& store, std::string_view date) {
  auto stored = store.setting("closed_day");
  if (!stored) return stored.error();
  return *stored && **stored == date;
}

// The snoozed day notifications still to come, each only while it still
// makes sense for its day.
Result<std::vector<Reminder>> snoozed(Store& store) {
  // A snooze due exactly now is already past. The limit applies before the checks below, so a row
  // dropped there still uses up one of the ten places.
  auto q = store.db().prepare("SELECT id, kind, at FROM later WHERE at > ?1 ORDER BY at LIMIT 10");
  if (!q) return q.error();
  q->bind(1, now());
  struct Row {
    std::int64_t id;
    std::string kind;
    std::int64_t at;
  };
  std::vector<Row> rows;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    rows.push_back({q->int64(0), q->text(1), q->int64(2)});
  }
  std::vector<Reminder> out;
  for (const Row& row : rows) {
    // The day the snooze comes back on, not the day it was put off: one that crosses midnight is
    // judged by the tasks of the new day.
    const std::string day = format_time(row.at).substr(0, 10);
    auto open = open_texts(store.db(), day);
    if (!open) return open.error();
    auto shut = closed(store, day);
    if (!shut) return shut.error();
    Reminder r;
    // Each kind is tested against the tasks as they stand now: "nudge" needs a day with nothing
    // open, "checkin" one with something open, "evening" one not yet closed. Anything else is
    // dropped without an error.
    if (row.kind == "nudge" && open->empty()) {
      r.title = l10n::fill("Your panda is hungry");
      r.text = l10n::fill("What would you like to get done today?");
    } else if (row.kind == "evening" && !*shut) {
      std::tie(r.title, r.text) = close_day_notice();
    } else if (row.kind == "checkin" && !open->empty()) {
      // The title counts every open task while the text names only a few: five open give "5 tasks
      // left today" and "A, B and 3 more".
      r.title = l10n::fill("{n} tasks left today", {{"n", open->size()}});
      r.text = list_phrase(*open);
    } else {
      continue;
    }
    // Moves snoozes into a range of their own, row 1 becoming -1001, which is how duplicate()
    // tells them from other entries.
    r.id = -row.id - 1000;
    r.kind = "nudge";
    r.at = row.at;
    r.date = day;
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<Reminder>> evening_close(Store& store) {
  auto [on, time] = store.evening_reminder();
  if (!on) return std::vector<Reminder>{};
  const std::string today = store::today();
  auto t = resolve_time(time, today);
  // A time that cannot be resolved for today means no reminder, not a failed part.
  if (!t) return std::vector<Reminder>{};
  // Finished and muted tasks count too: a day with everything checked off can still be closed.
  auto any = store.db().query_int("SELECT EXISTS(SELECT 1 FROM task WHERE date = ?1 AND removed_at IS NULL)", today);
  if (!any) return any.error();
  auto shut = closed(store, today);
  if (!shut) return shut.error();
  if (any->value_or(0) == 0 || !(now() < *t) || *shut) return std::vector<Reminder>{};
  Reminder r;
  std::tie(r.title, r.text) = close_day_notice();
  r.kind = "nudge";
  r.id = -50;
  r.date = today;
  r.at = *t;
  return std::vector<Reminder>{std::move(r)};
}

// Appends straight to `out`; having no session is a success that adds nothing.
Status focus_notices(Store& store, std::vector<Reminder>& out) {
  auto current = store.focus();
  if (!current) return current.error();
  if (!*current) return {};
  const FocusSession& s = **current;
  const std::int64_t at = now();
  const std::string today = store::today();
  // During a break only its end is announced. The session's own end needs an unpaused session, so
  // -42 and -40 never appear in one schedule.
  if (s.paused && s.break_ends && *s.break_ends > at) {
    Reminder r;
    r.id = -42;
    r.title = l10n::fill("Break's over");
    r.text = l10n::fill("Ready to continue? Your session is waiting.");
    r.kind = "reminder";
    r.date = today;
    r.at = *s.break_ends;
    out.push_back(std::move(r));
  } else {
    auto breaks = switch_on(store, "focus_breaks");
    if (!breaks) return breaks.error();
    if (*breaks)
      for (auto& r : break_reminders(s, live::break_times(s, at, 8))) out.push_back(std::move(r));
  }
  if (!s.open && !s.paused) {
    Reminder r;
    r.id = -40;
    r.title = l10n::fill("Focus session done");
    r.text = s.text.empty() ? l10n::fill("Your stalk is fully grown.")
                            : l10n::fill("{task}. Your stalk is fully grown.", {{"task", s.text}});
    r.kind = "reminder";
    r.date = today;
    r.at = s.ends;
    out.push_back(std::move(r));
  }
  return {};
}

// A snoozed notification that would come within half an hour of one of
// the day's own with the same title says nothing new.
bool duplicate(const std::vector<Reminder>& list, const Reminder& r) {
  // Only snoozes go past this line. They are measured against entries with negative ids, earlier
  // snoozes included: of two evening snoozes at 21:00 and 21:20, 1200 seconds apart, the second is
  // dropped, while one at 21:30 would stay.
  if (r.id >= -999) return false;
  for (const Reminder& o : list)
    if (o.id < 0 && o.title == r.title && std::llabs(o.at - r.at) < kNear) return true;
  return false;
}

}  // namespace

std::string list_phrase(const std::vector<std::string>& texts) {
  switch (texts.size()) {
    case 0:
      return {};
    case 1:
      return texts[0];
    case 2:
      return l10n::fill("{a} and {b}", {{"a", texts[0]}, {"b", texts[1]}});
    case 3:
      return l10n::fill("{a}, {b} and {c}", {{"a", texts[0]}, {"b", texts[1]}, {"c", texts[2]}});
    default:
      // Reached from four texts on, so the rest is at least two: four texts give "A, B and 2
      // more".
      return l10n::fill("{a}, {b} and {n} more", {{"a", texts[0]}, {"b", texts[1]}, {"n", texts.size() - 2}});
  }
}

// Shared by evening_close and a snoozed evening, so both carry the same title and text.
std::pair<std::string, std::string> close_day_notice() {
  return {l10n::fill("Close the day"), l10n::fill("See what grew today and choose what is left for tomorrow. No rush.")};
}

// Reports no errors: a switch that cannot be read counts as off, and a time that is unset or
// unreadable becomes 20:00.
std::pair<bool, std::string> Store::evening_reminder() {
  auto on = switch_on(*this, "evening");
  auto at = setting("evening_at");
  std::string time = at && *at ? **at : "20:00";
  return {on && *on, std::move(time)};
}

Result<std::vector<Reminder>> Store::notifications() {
  // One read of the file for every part, and the memory of the finished
  // and open tasks brought up to date by what changed since the last call.
  NoticeRead hold(*this);
  // The tasks' own reminders are essential: if they fail, the whole call fails, unlike the parts
  // below.
  auto list = reminders();
  if (!list) return list.error();
  std::vector<Reminder> out = std::move(*list);
  using Part = Result<std::vector<Reminder>> (*)(Store&);
  // Order matters, since duplicate() sees only what is already in `out`: the day's nudges go in
  // before the snoozes that are compared with them.
  const Part parts[] = {
      [](Store& s) { return s.day_nudges(); },
      [](Store& s) { return s.nudges(); },
      snoozed,
      evening_close,
  };
  for (Part part : parts) {
    auto got = part(*this);
    if (!got) {
      // A failing part loses only its own entries; the rest of the schedule still goes out.
      std::cerr << "nudges: " << got.error().text() << "\n";
      continue;
    }
    for (Reminder& r : *got)
      if (!duplicate(out, r)) out.push_back(std::move(r));
  }
  // Added after the merging, so focus entries are never tested as duplicates.
  if (auto s = focus_notices(*this, out); !s) return s.error();
  auto s_r = sound_for("reminder");
  if (!s_r) return s_r.error();
  auto s_n = sound_for("nudge");
  if (!s_n) return s_n.error();
  for (Reminder& r : out) {
    // Sound and link are set last so that entries from every part get them; any kind other than
    // "reminder" takes the nudge sound.
    r.sound = r.kind == "reminder" ? *s_r : *s_n;
    // `hold` is still alive here, so the links can come from the memory instead of a query for
    // each entry.
    auto link = link_of_task(*this, r.id);
    if (!link) return link.error();
    r.link = link->value_or("");
  }
  return out;
}

}  // namespace store

namespace store {

// The ordered type keeps the keys in the order written, so equal schedules dump to equal text.
nlohmann::ordered_json to_json(const Reminder& r) {
  return {{"id", r.id},     {"title", r.title}, {"kind", r.kind}, {"link", r.link}, {"sound", r.sound},
          {"date", r.date}, {"text", r.text},   {"at", r.at},     {"due", r.due},   {"shown", r.shown}};
}

}  // namespace store
