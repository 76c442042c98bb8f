/*
 * Turns records of the store and the game into JSON text appended to a Writer that the caller
 * owns. Small helpers write a key and its value, and the record writers call them in the order the
 * keys must appear, nesting through further write overloads for lists and optional records. The
 * Writer places commas from its own state but does not check nesting, so each begin needs its
 * matching end here. The helper chosen for a field decides whether its text is translated, whether
 * a number is signed and whether absence becomes null.
 */
#include "app/json/views_json.h"

#include <optional>
#include <string_view>

#include "core/rules/game.h"
#include "core/base/l10n.h"
#include "core/store/evening.h"
#include "core/store/lists.h"
#include "core/store/notices.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/store/summaries.h"

namespace app::json {
namespace {

// The store keeps these fields as English messages; the page reads them in
// the user's language.
void translated(Writer& w, std::string_view key, std::string_view message) {
  // fill runs at writing time, so the language in force during this call decides the text.
  w.key(key);
  w.text(l10n::fill(message));
}

void maybe_translated(Writer& w, std::string_view key, const std::optional<std::string>& message) {
  w.key(key);
  if (message)
    w.text(l10n::fill(*message));
  else
    w.null();
}

void field(Writer& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.text(text);
}

// The only numeric overload of field: a bool passed here would convert and come out as 1, and an
// unsigned value above the int64_t maximum would come out negative. flag and count keep those two
// kinds apart.
void field(Writer& w, std::string_view key, std::int64_t value) {
  w.key(key);
  w.integer(value);
}

void count(Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.count(value);
}

void flag(Writer& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

// A zero that is present stays 0; only an empty optional becomes null.
void maybe(Writer& w, std::string_view key, const std::optional<std::int64_t>& value) {
  w.key(key);
  if (value)
    w.integer(*value);
  else
    w.null();
}

void maybe_count(Writer& w, std::string_view key, const std::optional<std::uint64_t>& value) {
  w.key(key);
  if (value)
    w.count(*value);
  else
    w.null();
}

void texts(Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key);
  w.begin_array();
  for (const std::string& item : items) w.text(item);
  w.end_array();
}

// The call to write depends on T, so lookup through Writer's namespace also finds overloads
// declared after this template. The vector goes over whole, and an empty one is written as [].
template <class T>
void list(Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  write(w, items);
}

// The key is out before the test, so both branches must append exactly one value; with none, the
// next key would directly follow this one's colon.
template <class T>
void maybe_record(Writer& w, std::string_view key, const std::optional<T>& record) {
  w.key(key);
  if (record)
    write(w, *record);
  else
    w.null();
}

}  // namespace

// The key perfect_days carries the dates from perfect_dates, not the record's perfect_days number:
// one perfect day gives ["2026-11-30"], not 1.
void write(Writer& w, const store::Progress& p) {
  w.begin_object();
  list(w, "days", p.days);
  field(w, "total_done", p.total_done);
  texts(w, "perfect_days", p.perfect_dates);
  maybe(w, "median_seconds", p.median_seconds);
  w.end_object();
}

void write(Writer& w, const store::DayProgress& d) {
  w.begin_object();
  field(w, "date", d.date);
  field(w, "open", d.open);
  field(w, "done", d.done);
  field(w, "finished", d.finished);
  w.key("tasks");
  w.begin_array();
  // One boolean per task in the vector's order; position is all that tells the tasks apart.
  for (bool done : d.tasks) w.boolean(done);
  w.end_array();
  w.end_object();
}

void write(Writer& w, const store::Learned& h) {
  w.begin_object();
  field(w, "text", h.text);
  field(w, "time", h.time);
  count(w, "count", h.count);
  w.end_object();
}

// best and time are null when absent, while days is an array even when empty, so a reader tests
// the first two for null and the last for length.
void write(Writer& w, const store::WeekView& v) {
  w.begin_object();
  field(w, "from", v.from);
  field(w, "to", v.to);
  flag(w, "current", v.current);
  field(w, "finished", v.finished);
  field(w, "open", v.open);
  maybe_record(w, "best", v.best);
  list(w, "days", v.days);
  maybe_record(w, "time", v.time);
  flag(w, "quiet", v.quiet);
  field(w, "says", v.says);
  w.end_object();
}

void write(Writer& w, const store::WeekDay& d) {
  w.begin_object();
  field(w, "date", d.date);
  field(w, "name", d.name);
  field(w, "finished", d.finished);
  w.end_object();
}

void write(Writer& w, const store::TimeSpent& t) {
  w.begin_object();
  field(w, "seconds", t.seconds);
  list(w, "labels", t.labels);
  w.end_object();
}

void write(Writer& w, const store::LabelTime& l) {
  w.begin_object();
  field(w, "name", l.name);
  field(w, "seconds", l.seconds);
  w.end_object();
}

void write(Writer& w, const store::AllTimeView& v) {
  w.begin_object();
  // since is an optional text, which maybe cannot take, as that helper is for integers.
  w.key("since");
  if (v.since)
    w.text(*v.since);
  else
    w.null();
  field(w, "finished", v.finished);
  field(w, "active_days", v.active_days);
  field(w, "cleared_days", v.cleared_days);
  field(w, "routines_kept", v.routines_kept);
  field(w, "focus_minutes", v.focus_minutes);
  maybe_record(w, "time", v.time);
  count(w, "leaves", v.leaves);
  count(w, "steps", v.steps);
  // The game's table name as it stands: this summary is not translated.
  field(w, "level_name", v.level_name);
  flag(w, "quiet", v.quiet);
  field(w, "says", v.says);
  w.end_object();
}

// The level names are translated here, unlike in the all-time summary, so in Polish the same level
// reads Nasionko in this answer and Seed in the other.
void write(Writer& w, const game::GameView& g) {
  w.begin_object();
  count(w, "leaves", g.leaves);
  count(w, "today_leaves", g.today_leaves);
  // A negative level is raised to 0 before the cast: -1 turned straight into std::uint64_t would
  // be written as 18446744073709551615.
  count(w, "level", static_cast<std::uint64_t>(g.level < 0 ? 0 : g.level));
  translated(w, "level_name", g.level_name);
  count(w, "level_from", g.level_from);
  maybe_count(w, "level_to", g.level_to);
  maybe_translated(w, "next_level_name", g.next_level_name);
  count(w, "level_percent", g.level_percent);
  maybe_count(w, "to_next", g.to_next);
  field(w, "mood", g.mood);
  count(w, "streak", g.streak);
  count(w, "best_streak", g.best_streak);
  count(w, "rests", g.rests);
  flag(w, "planned_today", g.planned_today);
  flag(w, "chest", g.chest);
  count(w, "steps", g.steps);
  count(w, "focus_today", g.focus_today);
  list(w, "quests", g.quests);
  list(w, "badges", g.badges);
  w.key("week");
  w.begin_array();
  // Each day becomes a two-element array such as ["2026-12-15","today"], so a reader goes by
  // position, date first.
  for (const auto& [date, state] : g.week) {
    w.begin_array();
    w.text(date);
    w.text(state);
    w.end_array();
  }
  w.end_array();
  field(w, "says", g.says);
  w.end_object();
}

void write(Writer& w, const game::Quest& q) {
  w.begin_object();
  translated(w, "title", q.title);
  count(w, "have", q.have);
  count(w, "need", q.need);
  count(w, "leaves", q.leaves);
  w.end_object();
}

// The set of keys varies: a badge without a unit ends at need, while one that has 90 of 600
// minutes adds "unit":"minutes" after it.
void write(Writer& w, const game::Badge& b) {
  w.begin_object();
  translated(w, "title", b.title);
  translated(w, "about", b.about);
  count(w, "have", b.have);
  count(w, "need", b.need);
  // Only a badge that counts something else than things done says what.
  if (!b.unit.empty()) field(w, "unit", b.unit);
  w.end_object();
}

void write(Writer& w, const game::SeasonView& s) {
  w.begin_object();
  field(w, "from", s.from);
  field(w, "to", s.to);
  count(w, "done", s.done);
  count(w, "planned", s.planned);
  w.key("goals");
  w.begin_array();
  for (std::uint64_t goal : s.goals) w.count(goal);
  w.end_array();
  count(w, "planned_goal", s.planned_goal);
  count(w, "stars", s.stars);
  count(w, "per_star", s.per_star);
  count(w, "earned", s.earned);
  w.end_object();
}

// The world's own name goes out as it stands. Stops and wares translate their texts in their own
// writers, and only the fortune is translated here.
void write(Writer& w, const store::WorldView& v) {
  w.begin_object();
  field(w, "name", v.name);
  count(w, "balance", v.balance);
  count(w, "steps", v.steps);
  count(w, "region", v.region);
  count(w, "view", v.view);
  list(w, "stops", v.stops);
  list(w, "wares", v.wares);
  maybe_record(w, "focus", v.focus);
  count(w, "focus_today", v.focus_today);
  maybe_translated(w, "fortune", v.fortune);
  w.end_object();
}

void write(Writer& w, const store::Stop& s) {
  w.begin_object();
  translated(w, "name", s.name);
  count(w, "at", s.at);
  translated(w, "story", s.story);
  flag(w, "reached", s.reached);
  count(w, "away", s.away);
  w.end_object();
}

// id and kind read the same in every language, while name and locked change with it.
void write(Writer& w, const store::Ware& x) {
  w.begin_object();
  field(w, "id", x.id);
  translated(w, "name", x.name);
  field(w, "kind", x.kind);
  count(w, "cost", x.cost);
  flag(w, "owned", x.owned);
  flag(w, "on", x.on);
  maybe_translated(w, "locked", x.locked);
  // The key differs from the member's name because short is a reserved word in C++. The number is
  // copied, not worked out here: in the tests a ware that costs 100 against a balance of 35 holds
  // 65.
  count(w, "short", x.missing);
  w.end_object();
}

// A null in paused or break_ends is distinct from a time of 0, which would be written as a number.
void write(Writer& w, const store::FocusSession& f) {
  w.begin_object();
  field(w, "id", f.id);
  field(w, "text", f.text);
  field(w, "started", f.started);
  field(w, "ends", f.ends);
  flag(w, "open", f.open);
  field(w, "grown", f.grown);
  field(w, "cap", f.cap);
  maybe(w, "paused", f.paused);
  maybe(w, "break_ends", f.break_ends);
  field(w, "since", f.since);
  w.end_object();
}

// Both numbers are signed in the record and count takes unsigned ones, so a negative is written as
// 0 instead of wrapping to a huge value.
void write(Writer& w, const store::Moved& m) {
  w.begin_object();
  count(w, "moved", static_cast<std::uint64_t>(m.moved < 0 ? 0 : m.moved));
  count(w, "left", static_cast<std::uint64_t>(m.left < 0 ? 0 : m.left));
  w.end_object();
}

// done and open are lists here, unlike the plain numbers under the same keys in a day of progress.
void write(Writer& w, const store::EveningView& v) {
  w.begin_object();
  flag(w, "offer", v.offer);
  flag(w, "closed", v.closed);
  field(w, "date", v.date);
  field(w, "tomorrow", v.tomorrow);
  list(w, "done", v.done);
  list(w, "open", v.open);
  count(w, "leaves", v.leaves);
  w.end_object();
}

void write(Writer& w, const store::ReviewView& v) {
  w.begin_object();
  flag(w, "show", v.show);
  field(w, "date", v.date);
  list(w, "tasks", v.tasks);
  w.end_object();
}

// The sorted order of the keys is kept by hand, so a new key has to go into its sorted place, not
// simply at the end.
void write_preview(Writer& w, std::string_view about, const std::vector<std::string>& next) {
  w.begin_object();
  field(w, "about", about);
  texts(w, "next", next);
  w.end_object();
}

// The pairs keep the vector's order and no missing day is filled in; an empty vector gives []. The
// seconds are signed and written without clamping.
void write_tracked(Writer& w, const std::vector<std::pair<std::string, std::int64_t>>& days) {
  w.begin_array();
  for (const auto& [date, seconds] : days) {
    w.begin_array();
    w.text(date);
    w.integer(seconds);
    w.end_array();
  }
  w.end_array();
}

}  // namespace app::json
