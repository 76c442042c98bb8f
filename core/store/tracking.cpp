// Time tracking: one clock for the whole database, started on a task and
// stopped, the stretches it recorded (read, corrected, deleted, trimmed
// after sleep), and tracked time per local day and per label.
//
// At most one stretch runs (has no end): starting the clock first ends
// every running one. Edits are refused when they would overlap another
// stretch, so the stretches of the database never overlap through them.
#include <algorithm>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/local_time.h"
#include "core/store/store.h"

namespace store {
namespace {

Error refused(std::string text) { return Error::message(std::move(text)); }

Error stretch_gone() { return refused(l10n::fill("That stretch of time no longer exists.")); }

// Tracked time cut at local midnights: each piece with its day and the text
// of its task. Local dates and next midnights are remembered per call.
class DaySplitter {
 public:
  // The last day `to` is included: split stops at the first piece whose day is later.
  DaySplitter(std::string_view to) : to_(to) {}

  // Calls piece(day, seconds) for each part of [from, end) up to `to`.
  template <class F>
  Status split(std::int64_t from, std::int64_t end, F&& piece) {
    // Walks the stretch from one local midnight to the next. 23:30 to 00:45 gives 1800 seconds for
    // the first day, moves `pos` to midnight, then gives 2700 for the second.
    std::int64_t pos = from;
    while (pos < end) {
      auto local = local_.at(pos);
      if (!local) return Error::message(l10n::fill("The clock is outside the calendar."));
      const std::string& day = day_text(local->date);
      // Dates written as YYYY-MM-DD sort as text in calendar order, so a plain string comparison
      // is enough.
      if (day > to_) break;
      auto day_end = next_midnight(local->date, local->seconds, pos);
      if (!day_end) return day_end.error();
      const std::int64_t piece_end = std::min(*day_end, end);
      // Without this a midnight that is not later than `pos` would leave `pos` where it is, and
      // the loop would not end.
      if (piece_end <= pos) break;
      piece(day, piece_end - pos);
      pos = piece_end;
    }
    return {};
  }

 private:
  const std::string& day_text(game::Date date) {
    // The returned reference stays valid while more days are added, since an unordered_map does
    // not move its elements when it grows. The split loop holds on to it while it looks up the
    // midnight.
    auto [it, fresh] = days_.try_emplace(game::day_number(date));
    if (fresh) it->second = game::format_date(date);
    return it->second;
  }
  Result<std::int64_t> next_midnight(game::Date date, std::int64_t seconds_into_day, std::int64_t at) {
    // One entry per day serves every piece of that day, whatever moment asked first, because the
    // next midnight is the same for all of them.
    auto [it, fresh] = midnights_.try_emplace(game::day_number(date), 0);
    if (!fresh) return it->second;
    // With the zone's offset unchanged until then, the next midnight is the
    // rest of the day away; a clock change on the way is left to
    // resolve_time, which knows gaps and repeated hours.
    const std::int64_t guess = at + (86400 - seconds_into_day);
    // The hour after it must follow plainly too, or midnight may come twice
    // and resolve_time's choice (the later one) applies.
    const game::Date next = date + std::chrono::days{1};
    // On the 23-hour 2024-03-31 in Warsaw, a guess made from 00:00 adds 24 hours and lands at
    // 01:00 on the next day. `seconds` is then 3600 and not 0, so the guess is dropped and
    // resolve_time decides.
    auto there = local_.at(guess), after = local_.at(guess + 3600);
    if (there && after && there->seconds == 0 && there->date == next && after->seconds == 3600 && after->date == next) {
      it->second = guess;
      return guess;
    }
    auto t = resolve_time("00:00", game::format_date(date + std::chrono::days{1}));
    if (!t) {
      // The entry was made with 0 as a placeholder. Left in place, it would be returned as a known
      // midnight the next time this day comes up.
      midnights_.erase(it);
      return t.error();
    }
    it->second = *t;
    return *t;
  }

  std::string to_;
  LocalTime local_;
  std::unordered_map<std::int64_t, std::string> days_;
  std::unordered_map<std::int64_t, std::int64_t> midnights_;
};

// Every stretch that ends after local midnight of `from`, split into days
// up to `to`; piece(day, seconds, task text).
template <class F>
Status each_piece(Store& store, std::string_view from, std::string_view to, F&& piece) {
  if (auto ok = valid_date(from); !ok) return ok.error();
  if (auto ok = valid_date(to); !ok) return ok.error();
  // Seconds before this moment belong to days that were not asked for. The query drops stretches
  // that end by then, and the max() below cuts off the start of one that reaches across it.
  auto start = resolve_time("00:00", from);
  if (!start) return start.error();
  // A running stretch counts as ending now. The LEFT JOIN keeps time whose task row cannot be
  // found, with an empty text, so that it still counts towards the totals.
  auto q = store.db().prepare(
      "SELECT t.started, coalesce(t.ended, ?1), coalesce(k.text, '') FROM track t LEFT JOIN task k ON k.id = t.task_id "
      "WHERE coalesce(t.ended, ?1) > ?2");
  if (!q) return q.error();
  q->bind_all(now(), *start);
  // One splitter serves all rows, so days and midnights worked out for one stretch are reused for
  // the next.
  DaySplitter splitter(to);
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    const std::string text = q->text(2);
    auto s = splitter.split(std::max(*start, q->int64(0)), q->int64(1),
                            [&](const std::string& day, std::int64_t seconds) { piece(day, seconds, text); });
    if (!s) return s;
  }
  return {};
}

}  // namespace

nlohmann::ordered_json to_json(const TrackingView& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["date"] = c.date;
  j["index"] = c.index;
  j["text"] = c.text;
  j["since"] = c.since;
  j["before"] = c.before;
  return j;
}

nlohmann::ordered_json to_json(const Stretch& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["started"] = s.started;
  // The key is written for a running stretch too, as null.
  j["ended"] = s.ended ? nlohmann::ordered_json(*s.ended) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const TimeSpent& t) {
  nlohmann::ordered_json labels = nlohmann::ordered_json::array();
  for (const LabelTime& l : t.labels) labels.push_back({{"name", l.name}, {"seconds", l.seconds}});
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["seconds"] = t.seconds;
  j["labels"] = std::move(labels);
  return j;
}

// Works in one write: finds the task, ends whatever runs and inserts the new stretch. Both use the
// same moment `at`, so the old stretch and the new one touch without a gap or an overlap. The day
// is read again after the write for the answer.
Result<Day> Store::start_tracking(std::string_view date, std::size_t index, std::string_view text) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto started = write([&]() -> Status {
    auto id = task_id(*this, date, index, text);
    if (!id) return id.error();
    auto running = conn_.query_int("SELECT EXISTS(SELECT 1 FROM track WHERE task_id = ?1 AND ended IS NULL)", *id);
    if (!running) return running.error();
    // The clock already runs on this task: its stretch goes on with its first start time, and no
    // second one is made.
    if (running->value_or(0)) return {};
    const std::int64_t at = now();
    // A stretch never ends before it started, whatever the clock did.
    if (auto s = conn_.run("UPDATE track SET ended = max(started, ?1) WHERE ended IS NULL", at); !s) return s;
    return conn_.run("INSERT INTO track(task_id, started) VALUES(?1, ?2)", *id, at);
  });
  if (!started) return started.error();
  return day(date);
}

// With nothing running the UPDATE matches no row, and that is a success, so stopping twice is
// fine.
Status Store::stop_tracking() {
  return write([&]() -> Status { return conn_.run("UPDATE track SET ended = max(started, ?1) WHERE ended IS NULL", now()); });
}

// Takes the time from `cut` to `resume` out of the running stretch. One that runs since 10:00, cut
// at 10:20 and resumed at 10:40, becomes a finished 10:00 to 10:20 and a new running stretch of
// the same task from 10:40.
Status Store::trim_tracking(std::int64_t cut, std::int64_t resume) {
  return write([&]() -> Status {
    auto q = conn_.prepare("SELECT id, task_id, started FROM track WHERE ended IS NULL ORDER BY id DESC LIMIT 1");
    if (!q) return q.error();
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) return refused(l10n::fill("Nothing is being timed any more."));
    const std::int64_t id = q->int64(0), task = q->int64(1), started = q->int64(2);
    // The part taken out must lie within the running stretch and must not be empty. `resume` may
    // be now at the latest, or the new stretch would start in the future.
    if (!(started <= cut && cut < resume && resume <= now()))
      return refused(l10n::fill("That time is not part of the stretch that is running."));
    // Nothing is left before the cut, so the start moves instead; splitting would leave a stretch
    // of zero length behind.
    if (cut == started) return conn_.run("UPDATE track SET started = ?2 WHERE id = ?1", id, resume);
    if (auto s = conn_.run("UPDATE track SET ended = ?2 WHERE id = ?1", id, cut); !s) return s;
    return conn_.run("INSERT INTO track(task_id, started) VALUES(?1, ?2)", task, resume);
  });
}

Result<std::optional<TrackingView>> Store::tracking() {
  // The inner sum adds up only finished stretches of the running task. The running one is left
  // out, as its length grows with the clock and is to be counted from `since`.
  auto q = conn_.prepare(
      "SELECT k.date, k.pos, k.text, t.started, "
      "(SELECT coalesce(sum(e.ended - e.started), 0) FROM track e WHERE e.task_id = t.task_id AND e.ended IS NOT NULL) "
      "FROM track t JOIN task k ON k.id = t.task_id WHERE t.ended IS NULL LIMIT 1");
  if (!q) return q.error();
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<TrackingView>();
  // A negative position would wrap round to a huge index in the unsigned type, so it becomes 0.
  return std::optional<TrackingView>(TrackingView{q->text(0), static_cast<std::size_t>(std::max<std::int64_t>(q->int64(1), 0)),
                                                  q->text(2), q->int64(3), q->int64(4)});
}

Result<std::vector<Stretch>> Store::stretches(std::string_view date, std::size_t index, std::string_view text) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto stored = read_day(conn_, date);
  if (!stored) return stored.error();
  // The line is looked up in the saved page by its text, with `index` to choose among equal texts.
  // The rows are then matched by the position found, which may differ from the index that was
  // passed in.
  auto line = md::locate(md::tasks(stored->body), index, text, md::Want::Any);
  // A task that is not on the page has no stretches: an empty list, not an error.
  if (!line) return std::vector<Stretch>();
  auto q = conn_.prepare(
      "SELECT t.id, t.started, t.ended FROM track t JOIN task k ON k.id = t.task_id "
      "WHERE k.removed_at IS NULL AND k.date = ?1 AND k.pos = ?2 ORDER BY t.started");
  if (!q) return q.error();
  q->bind_all(date, static_cast<std::int64_t>(*line));
  std::vector<Stretch> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back({q->int64(0), q->int64(1), q->opt_int64(2)});
  }
  return out;
}

// Gives a finished stretch new times. The checks that need no database come first; the lookup and
// the overlap check run in the same write as the UPDATE, so they judge the rows it is about to
// change.
Status Store::edit_stretch(std::int64_t id, std::int64_t start, std::int64_t end) {
  if (start >= end) return refused(l10n::fill("It must end after it starts."));
  if (end > now()) return refused(l10n::fill("That time has not come yet."));
  return write([&]() -> Status {
    auto q = conn_.prepare("SELECT ended FROM track WHERE id = ?1");
    if (!q) return q.error();
    q->bind(1, id);
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) return stretch_gone();
    if (q->is_null(0)) return refused(l10n::fill("The clock is still running. Stop it first."));
    // Stretches of zero length overlap nothing.
    auto other = conn_.prepare(
        "SELECT coalesce(k.text, ''), t.started, t.ended FROM track t LEFT JOIN task k ON k.id = t.task_id "
        "WHERE t.id <> ?1 AND t.started < ?3 AND (t.ended IS NULL OR (t.ended > ?2 AND t.ended > t.started)) LIMIT 1");
    if (!other) return other.error();
    other->bind_all(id, start, end);
    auto found = other->step();
    if (!found) return found.error();
    if (*found) {
      const std::string text = other->text(0), from = format_time(other->int64(1));
      if (other->is_null(2))
        return refused(l10n::fill("That overlaps time on \"{text}\", {from} to now.", {{"text", text}, {"from", from}}));
      return refused(l10n::fill("That overlaps time on \"{text}\", {from} to {to}.",
                                {{"text", text}, {"from", from}, {"to", format_time(other->int64(2))}}));
    }
    return conn_.run("UPDATE track SET started = ?2, ended = ?3 WHERE id = ?1", id, start, end);
  });
}

Status Store::forget_stretch(std::int64_t id) {
  return write([&]() -> Status {
    if (auto s = conn_.run("DELETE FROM track WHERE id = ?1", id); !s) return s;
    // No row deleted means that the id is unknown. A running stretch may be deleted as well, which
    // stops the clock.
    if (conn_.changes() == 0) return stretch_gone();
    return {};
  });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> Store::tracked(std::string_view from, std::string_view to) {
  // The map keeps the days in calendar order. A day without tracked time has no entry, not a zero.
  std::map<std::string, std::int64_t> per_day;
  auto s = each_piece(*this, from, to,
                      [&](const std::string& day, std::int64_t seconds, const std::string&) { per_day[day] += seconds; });
  if (!s) return s.error();
  return std::vector<std::pair<std::string, std::int64_t>>(per_day.begin(), per_day.end());
}

Result<std::optional<TimeSpent>> Store::time(std::string_view from, std::string_view to) {
  TimeSpent spent;
  std::map<std::string, std::int64_t> per_label;
  std::unordered_map<std::string, std::vector<std::string>> names_of;  // task text -> its labels
  // A stretch counts in full for each label of its task, so the label times may add up to more
  // than the total.
  auto s = each_piece(*this, from, to, [&](const std::string&, std::int64_t seconds, const std::string& text) {
    spent.seconds += seconds;
    // Many pieces share a task text, so the labels of each text are read once per call. They are
    // lowered so that spellings differing only in case share one sum.
    auto [it, fresh] = names_of.try_emplace(text);
    if (fresh) {
      // A label is a "#" word: a text without "#" needs no reading.
      if (text.find('#') != std::string::npos)
        for (const std::string& name : labels::find(text)) it->second.push_back(labels::lower(name));
      // Tasks without labels are summed under the empty name.
      if (it->second.empty()) it->second.emplace_back();
    }
    for (const std::string& name : it->second) per_label[name] += seconds;
  });
  if (!s) return s.error();
  // The setting matters only when there is no time to show: off gives no value, on gives a total
  // of zero. Time already recorded is reported even with tracking off.
  if (spent.seconds == 0) {
    auto on = switch_on(*this, "tracking");
    if (!on) return on.error();
    if (!*on) return std::optional<TimeSpent>();
  }
  for (auto& [name, seconds] : per_label) spent.labels.push_back({name, seconds});
  // The labels arrive sorted by name from the map, and the stable sort keeps that order among
  // equal times.
  std::stable_sort(spent.labels.begin(), spent.labels.end(),
                   [](const LabelTime& a, const LabelTime& b) { return a.seconds > b.seconds; });
  return std::optional<TimeSpent>(std::move(spent));
}

}  // namespace store
