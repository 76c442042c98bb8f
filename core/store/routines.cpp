// Routines in the store: the routine list with each routine's next day,
// kept days and skipped days; the next day of a routine that repeats some
// days after its task was finished; whether a routine falls on a day; and
// saving, pausing, muting and deleting routines.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/md/md_edit.h"
#include "core/md/md_text.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace store {
namespace {

// Reads and changes routines through three tables: the routine rows, a log with the days given out
// for each, and the tasks those log rows name. A listing takes the kept days of all routines once,
// then builds each routine from its row, finding its skipped days first because the search for the
// next day steps over them. The check for a single day relies on a routine filled in this way,
// since a rule that repeats after finishing is compared with the listed next day. Saving, pausing,
// muting and deleting run inside a write and report an error when no row matched. Saving and
// pausing then hand out today's tasks.
constexpr std::int64_t kShortest = 5;
// The messages in checked_remind and save_routine spell out 5 and 1440 as text, so a change to
// either constant has to be made there as well.
constexpr std::int64_t kDayMinutes = 1440;

Error gone() { return Error::message(l10n::fill("That routine no longer exists.")); }

// Every day from today: what a routine whose rule cannot be read is listed
// with.
routine::Rule substitute_rule(const routine::Date& today) {
  routine::Rule r;
  r.start = today;
  return r;
}

// The fields stand in the order of the columns selected in routine_rows, which fills them by
// position: a new column goes into both at the same place.
struct Row {
  std::int64_t id = 0;
  std::string text, rule;
  std::optional<std::string> remind;
  bool paused = false;
  std::int64_t minutes = 30;
  bool muted = false;
};

// NOCASE ignores case for ASCII letters, and the id settles equal texts so that the order stays
// the same between reads.
Result<std::vector<Row>> routine_rows(Connection& db) {
  auto q = db.prepare(
      "SELECT id, text, rule, remind, paused, minutes, muted FROM routine ORDER BY text COLLATE NOCASE, id");
  if (!q) return q.error();
  std::vector<Row> rows;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    rows.push_back({q->int64(0), q->text(1), q->text(2), q->opt_text(3), q->int64(4) != 0, q->int64(5),
                    q->int64(6) != 0});
  }
  return rows;
}

// A day from today on counts as skipped when its log row names no task, a task that is gone or a
// removed one; a finished task keeps its day out. The dates come back sorted, which the binary
// search in next_day depends on.
Result<std::vector<std::string>> skipped_days(Connection& db, std::int64_t id, std::string_view today) {
  auto q = db.prepare(
      "SELECT l.date FROM routine_log l LEFT JOIN task k ON k.id = l.task_id WHERE l.routine_id = ?1 AND "
      "l.date >= ?2 AND (k.id IS NULL OR k.removed_at IS NOT NULL) ORDER BY l.date");
  if (!q) return q.error();
  q->bind_all(id, today);
  auto days = q->texts();
  return days;
}

// The next day the routine falls on from today that is not skipped; when
// there is none, where the search gave up (if it did) in `after`.
Result<std::optional<std::string>> next_day(Connection& db, const Routine& r, const routine::Date& today,
                                            std::optional<std::string>& after) {
  // A broken routine carries a substitute rule that does fall on days, so it has to stop here
  // before that rule is asked.
  if (r.broken || r.paused) return std::optional<std::string>();
  if (r.rule.after) {
    auto next = after_next(db, r.id, r.rule, today);
    if (!next) return next.error();
    // While a handed-out task is still open there is no later day to work out, so the routine is
    // listed for today.
    if (next->first) return std::optional<std::string>(routine::format_date(today));
    if (!next->second) return std::optional<std::string>();
    return std::optional<std::string>(routine::format_date(*next->second));
  }
  std::optional<routine::Date> gave_up;
  // With n skipped days, n + 1 candidates are enough to find a free one if the rule has that many.
  // If a daily rule has today and tomorrow skipped, three days are asked for and the third is the
  // answer.
  for (const auto& d : r.rule.next(today, r.skipped.size() + 1, gave_up)) {
    std::string text = routine::format_date(d);
    if (!std::binary_search(r.skipped.begin(), r.skipped.end(), text)) return std::optional<std::string>(text);
  }
  if (gave_up) after = routine::format_date(*gave_up);
  return std::optional<std::string>();
}

// Waiting alone gives no words: with no day kept yet the result is empty.
std::string kept_words(std::int64_t kept, bool waiting) {
  if (kept == 0) return {};
  if (waiting) return l10n::fill("{n} days kept, the bamboo waits", {{"n", kept}});
  return l10n::fill("{n} days kept", {{"n", kept}});
}

// The order of the steps matters: next_day reads the id, the paused and broken flags, the rule and
// the skipped days from the record being built, so all of them are set before it is called.
Result<Routine> listed(Connection& db, const Row& row, const routine::Date& today, const std::string& today_text,
                       const std::map<std::int64_t, Kept>& kept) {
  Routine r;
  r.id = row.id;
  r.text = row.text;
  r.remind = row.remind;
  r.minutes = row.minutes;
  r.paused = row.paused;
  r.muted = row.muted;
  auto rule = routine::Rule::read(row.rule);
  r.broken = !rule;
  r.rule = rule ? std::move(*rule) : substitute_rule(today);
  auto skipped = skipped_days(db, r.id, today_text);
  if (!skipped) return skipped.error();
  r.skipped = std::move(*skipped);
  auto next = next_day(db, r, today, r.next_after);
  if (!next) return next.error();
  r.next = std::move(*next);
  r.about = r.broken ? l10n::fill("Its rule can't be read. Choose a new one, or delete it") : r.rule.describe();
  const auto k = kept.find(r.id);
  // A routine with no entry in the map has no live task on a day, which means nothing kept and
  // nothing missed.
  const Kept mine = k == kept.end() ? Kept{} : k->second;
  r.kept = mine.kept;
  // Without a next day, as when paused or broken, a routine does not wait, even if its last day
  // was missed.
  r.waiting = r.next.has_value() && mine.missed;
  r.kept_words = kept_words(r.kept, r.waiting);
  return r;
}

// A plain range test holds for ASCII digits alone and, unlike std::isdigit, is defined for
// negative char values too.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "H:MM" or "HH:MM" (one or two digits each side) as minutes after
// midnight.
std::optional<std::int64_t> clock_minutes(std::string_view s) {
  // The length tests allow one or two characters on each side of the first colon, so the numbers
  // stay below 100 and can't overflow. "7:05" gives 7 * 60 + 5 = 425; "24:00" passes the lengths
  // but fails the range test below.
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() - colon - 1 < 1 ||
      s.size() - colon - 1 > 2)
    return std::nullopt;
  int h = 0, m = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    h = h * 10 + (s[i] - '0');
  }
  for (std::size_t i = colon + 1; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    m = m * 10 + (s[i] - '0');
  }
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

// The reminder as stored: none for a blank one, else "HH:MM".
Result<std::optional<std::string>> checked_remind(const std::optional<std::string>& remind, std::int64_t minutes) {
  if (!remind) return std::optional<std::string>();
  const std::string_view trimmed = md::text::trim(*remind);
  if (trimmed.empty()) return std::optional<std::string>();
  const auto at = clock_minutes(trimmed);
  if (!at) return Error::message(l10n::fill("\"{s}\" is not a time. Use HH:MM.", {{"s", *remind}}));
  // The task may end exactly at midnight but not after it: at 23:30, which is minute 1410, 30
  // minutes fit and 31 are refused.
  if (minutes > kDayMinutes - *at)
    return Error::message(
        l10n::fill("A planned time must start and end on the same day and last at least 5 minutes."));
  return std::optional<std::string>(format_minute(*at));
}

// Runs `read` in one snapshot, unless the caller's transaction is one.
template <class F>
auto in_snapshot(Connection& db, F read) -> decltype(read()) {
  // SQLite does not nest plain transactions, and a caller's own must not be ended here, so begin
  // and rollback happen just when none was open.
  const bool own = !db.in_transaction();
  if (own)
    if (auto begun = db.begin_deferred(); !begun) return begun.error();
  auto result = read();
  // The reads change nothing, so a rollback is enough to end the snapshot; the result has been
  // built in full by then.
  if (own) db.rollback_quietly();
  return result;
}

}  // namespace

// Reads the time by the same rules as saving does; empty when the text is not a time.
std::optional<std::int64_t> remind_minutes(std::string_view remind) { return clock_minutes(md::text::trim(remind)); }

Result<std::pair<bool, std::optional<routine::Date>>> after_next(Connection& db, std::int64_t id,
                                                                 const routine::Rule& rule,
                                                                 const routine::Date& from) {
  using Answer = std::pair<bool, std::optional<routine::Date>>;
  // Over the whole log: whether a handed-out task is still open, and the
  // last day that counts as done. A row without a task counts with its own
  // date only, so of those rows only the latest matters; the rows that name
  // a task are few beside years of hand-outs and are read through their
  // index.
  auto q = db.prepare(
      "SELECT coalesce(max(o), 0), max(d) FROM (SELECT k.removed_at IS NULL AND k.done_at IS NULL AND k.date <> '' "
      "AS o, CASE WHEN k.done_at IS NOT NULL AND k.removed_at IS NULL THEN date(k.done_at, 'unixepoch', "
      "'localtime') ELSE l.date END AS d FROM routine_log l LEFT JOIN task k ON k.id = l.task_id WHERE "
      "l.routine_id = ?1 AND l.task_id IS NOT NULL UNION ALL SELECT NULL, (SELECT date FROM routine_log WHERE "
      "routine_id = ?1 AND task_id IS NULL ORDER BY date DESC LIMIT 1))");
  // For a row whose task is gone, the open test compares a missing date and yields NULL, which max
  // passes over, so it does not count as open. The same row still gives its log date as a done
  // day. The outer coalesce turns "no row had a verdict" into 0.
  if (!q) return q.error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return row.error();
  // The first part of the answer says that a task is still open; the date is then left empty
  // because it depends on when that task gets finished.
  if (*row && q->int64(0) != 0) return Answer{true, std::nullopt};
  routine::Date start = from;
  if (*row)
    if (auto last = q->opt_text(1))
      if (auto day = routine::read_date(*last))
        start = std::max(from, routine::add_days(*day, static_cast<std::int64_t>(std::min<std::uint64_t>(rule.every, 1'000'000))));
  auto dates = rule.next(start, 1);
  return Answer{false, dates.empty() ? std::nullopt : std::optional<routine::Date>(dates.front())};
}

// Tells three cases apart: an empty result means the day has no log row; a HandOut without a task
// means the row exists but its task doesn't; otherwise the task is given, with a flag if it was
// removed.
Result<std::optional<HandOut>> handed_out(Connection& db, std::int64_t id, std::string_view date) {
  auto q = db.prepare(
      "SELECT k.id, coalesce(k.removed_at IS NOT NULL, 0), coalesce(k.date, ''), coalesce(k.pos, 0) FROM "
      "routine_log l LEFT JOIN task k ON k.id = l.task_id WHERE l.routine_id = ?1 AND l.date = ?2");
  if (!q) return q.error();
  q->bind_all(id, date);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<HandOut>();
  HandOut out;
  if (!q->is_null(0)) out.task = HandedTask{q->int64(0), q->int64(1) != 0, q->text(2), q->int64(3)};
  return std::optional<HandOut>(std::move(out));
}

Result<bool> occurs_on(Connection& db, const Routine& r, const routine::Date& date) {
  if (r.paused || r.broken) return false;
  if (r.rule.after) {
    // Such a rule can't tell its days by itself, so the date must equal the routine's `next`. An
    // empty `next` equals no date.
    if (r.next != routine::format_date(date)) return false;
  } else if (!routine::falls_on(r.rule, date)) {
    return false;
  }
  auto log = handed_out(db, r.id, routine::format_date(date));
  if (!log) return log.error();
  // A log row of any kind rules the day out, also one that was skipped or whose task was removed,
  // so that the day is not given out twice.
  return !log->has_value();
}

// Goes by the day a task lies on now, not the day in the log. Several tasks of one routine on the
// same day count once, and one finished among them is enough to keep the day.
Result<std::map<std::int64_t, Kept>> Store::kept_on(std::string_view today) {
  auto q = conn_.prepare(
      "SELECT l.routine_id, k.date, max(k.done_at IS NOT NULL) FROM routine_log l JOIN task k ON k.id = "
      "l.task_id WHERE l.task_id IS NOT NULL AND k.removed_at IS NULL AND k.date <> '' GROUP BY l.routine_id, "
      "k.date ORDER BY l.routine_id, k.date");
  if (!q) return q.error();
  std::map<std::int64_t, Kept> kept;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    Kept& k = kept[q->int64(0)];
    // Rows arrive by date within each routine, so `missed` ends up describing the time since the
    // last kept day. Finished on the 1st, open on the 2nd and finished on the 3rd gives 2 kept and
    // nothing missed; another left open on the 4th sets it once today is the 5th. A task still
    // open today is not a miss.
    if (q->int64(2) != 0) {
      ++k.kept;
      k.missed = false;
    } else if (q->text(1) < today) {
      k.missed = true;
    }
  }
  return kept;
}

Result<std::vector<Routine>> Store::routines() {
  // The kept days, rows, skipped days and next days come from separate queries; one snapshot makes
  // them agree if another connection writes meanwhile.
  return in_snapshot(conn_, [&]() -> Result<std::vector<Routine>> {
    const std::string today_text = today();
    const routine::Date today = routine::read_date(today_text).value_or(routine::Date{});
    auto kept = kept_on(today_text);
    if (!kept) return kept.error();
    auto rows = routine_rows(conn_);
    if (!rows) return rows.error();
    std::vector<Routine> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
      auto r = listed(conn_, row, today, today_text, *kept);
      if (!r) return r.error();
      out.push_back(std::move(*r));
    }
    return out;
  });
}

Result<std::int64_t> Store::save_routine(std::optional<std::int64_t> id, std::string_view text,
                                         const routine::Rule& rule, const std::optional<std::string>& remind,
                                         std::int64_t minutes) {
  // All input is checked before the write begins, and emptiness is judged on the cleaned text,
  // because that is what gets stored.
  const std::string cleaned = md::clean_label(text);
  if (cleaned.empty()) return Error::message(l10n::fill("Write what the routine is first."));
  if (auto ok = rule.check(); !ok) return Error::message(ok.error());
  if (minutes < kShortest || minutes > kDayMinutes)
    return Error::message(l10n::fill("A routine takes 5 to 1440 minutes."));
  auto stored_remind = checked_remind(remind, minutes);
  if (!stored_remind) return stored_remind.error();
  const std::string json = rule.dump();
  auto saved = write([&]() -> Result<std::int64_t> {
    if (id) {
      // Leaves the paused and muted flags as they are. SQLite counts a matched row even if its
      // values stay the same, so a count other than 1 means that the id was not found.
      if (auto s = conn_.run("UPDATE routine SET text = ?2, rule = ?3, remind = ?4, minutes = ?5 WHERE id = ?1",
                             *id, cleaned, json, *stored_remind, minutes);
          !s)
        return s.error();
      if (conn_.changes() != 1) return gone();
      return *id;
    }
    // With its uid from the start: the moment a routine is made is noted
    // for sync under its uid, and a uid filled in afterwards would leave
    // the routine with no time of its own, so that its settings lost to
    // any other device's when two computers that both hold it meet.
    if (auto s = conn_.run(
            "INSERT INTO routine(text, rule, remind, minutes, uid) VALUES(?1, ?2, ?3, ?4, lower(hex(randomblob(12))))",
            cleaned, json, *stored_remind, minutes);
        !s)
      return s.error();
    return conn_.last_insert_rowid();
  });
  // Runs after the write has returned and just if it succeeded. Its own outcome does not alter the
  // answer: the routine is saved either way.
  if (saved) hand_out_today();
  return saved;
}

Status Store::pause_routine(std::int64_t id, bool paused) {
  auto done = write([&]() -> Status {
    if (auto s = conn_.run("UPDATE routine SET paused = ?2 WHERE id = ?1", id, paused); !s) return s;
    if (conn_.changes() != 1) return gone();
    return {};
  });
  if (done) hand_out_today();
  return done;
}

Status Store::mute_routine(std::int64_t id, bool muted) {
  // Tasks carry their own muted flag, so the routine's tasks from this day on are changed with it
  // in the same write, while earlier and removed ones keep theirs. A task with an empty date sorts
  // before any day and is left alone too.
  const std::string day = today();
  return write([&]() -> Status {
    if (auto s = conn_.run("UPDATE routine SET muted = ?2 WHERE id = ?1", id, muted); !s) return s;
    if (conn_.changes() != 1) return gone();
    return conn_.run("UPDATE task SET muted = ?2 WHERE routine_id = ?1 AND date >= ?3 AND removed_at IS NULL", id,
                     muted, day);
  });
}

Status Store::delete_routine(std::int64_t id) {
  return write([&]() -> Status {
    if (auto s = conn_.run("DELETE FROM routine WHERE id = ?1", id); !s) return s;
    if (conn_.changes() != 1) return gone();
    return {};
  });
}

namespace {

// A template, so that both JSON types share one field list: ordered_json keeps the order of the
// assignments, while json sorts the keys.
template <class Json>
void routines_routine_json(Json& j, const Routine& r) {
  j = Json::object();
  j["id"] = r.id;
  j["text"] = r.text;
  j["rule"] = r.rule;
  // An absent value is written as null rather than left out, so the key is there in either case.
  j["remind"] = r.remind ? Json(*r.remind) : Json(nullptr);
  j["minutes"] = r.minutes;
  j["paused"] = r.paused;
  j["muted"] = r.muted;
  j["about"] = r.about;
  j["next"] = r.next ? Json(*r.next) : Json(nullptr);
  j["broken"] = r.broken;
  j["kept"] = r.kept;
  j["waiting"] = r.waiting;
  j["kept_words"] = r.kept_words;
  j["skipped"] = r.skipped;
}

template <class Json>
void routines_upcoming_json(Json& j, const Upcoming& p) {
  j = Json::object();
  j["text"] = p.text;
  j["start"] = p.start ? Json(*p.start) : Json(nullptr);
  j["minutes"] = p.minutes;
}

template <class Json>
void routines_calendarday_json(Json& j, const CalendarDay& d) {
  j = Json::object();
  j["date"] = d.date;
  j["tasks"] = d.tasks;
  // The elements are converted by the to_json overloads for Upcoming, which the header declares;
  // their definitions can therefore stand further down.
  j["upcoming"] = d.upcoming;
  j["fallen"] = d.fallen;
}

template <class Json>
void routines_reviewview_json(Json& j, const ReviewView& v) {
  j = Json::object();
  j["show"] = v.show;
  j["date"] = v.date;
  j["tasks"] = v.tasks;
}

template <class Json>
void routines_moved_json(Json& j, const Moved& m) {
  j = Json::object();
  j["moved"] = m.moved;
  j["left"] = m.left;
}

}  // namespace

// These overloads stay in the namespace of the records, outside the unnamed one, because the JSON
// library finds them by argument-dependent lookup.
void to_json(nlohmann::json& j, const Routine& r) { routines_routine_json(j, r); }
void to_json(nlohmann::ordered_json& j, const Routine& r) { routines_routine_json(j, r); }
void to_json(nlohmann::json& j, const Upcoming& p) { routines_upcoming_json(j, p); }
void to_json(nlohmann::ordered_json& j, const Upcoming& p) { routines_upcoming_json(j, p); }
void to_json(nlohmann::json& j, const CalendarDay& d) { routines_calendarday_json(j, d); }
void to_json(nlohmann::ordered_json& j, const CalendarDay& d) { routines_calendarday_json(j, d); }
void to_json(nlohmann::json& j, const ReviewView& v) { routines_reviewview_json(j, v); }
void to_json(nlohmann::ordered_json& j, const ReviewView& v) { routines_reviewview_json(j, v); }
void to_json(nlohmann::json& j, const Moved& m) { routines_moved_json(j, m); }
void to_json(nlohmann::ordered_json& j, const Moved& m) { routines_moved_json(j, m); }

}  // namespace store
