// Weekly and all-time summaries: read-only gatherings of the day progress,
// tracked time, finished focus and the game, with a sentence about them.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rules/game.h"
#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/store/summaries.h"

namespace store {
namespace {

// Store::weekly and Store::all_time each fill a view from day progress and tracked time, and
// all_time adds focus minutes and the game's figures. The first source that fails ends the call
// with its error, so a caller gets a whole view or none. The quiet flag and the sentence are set
// last, because both are worked out from figures already in the view. The to_json overloads then
// write a finished view as an object with a fixed order of keys.
std::string weekday_name(game::Date d) {
  const std::chrono::year_month_day ymd(d);
  return l10n::date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                    static_cast<int>(static_cast<unsigned>(ymd.day())), l10n::DateStyle::Weekday);
}

// A missing time and one of zero seconds count alike, so neither keeps a view from being quiet.
bool no_time(const std::optional<TimeSpent>& t) { return !t || t->seconds == 0; }

// weekly() sets best only when some day has a finished task, so testing it also separates weeks
// with finished tasks from those without. It must run after current, finished, open and best are
// filled.
std::string week_says(const WeekView& w) {
  if (w.best) {
    const l10n::Arg args[] = {{"n", w.finished}, {"day", w.best->name}, {"best", w.best->finished}};
    return w.current ? l10n::fill("{n} tasks finished this week. {day} was the best day, with {best}.", args)
                     : l10n::fill("{n} tasks finished. {day} was the best day, with {best}.", args);
  }
  // Without a best day nothing was finished, so only the open count chooses between the two
  // wordings.
  if (w.current)
    return w.open == 0 ? l10n::fill("A quiet week so far. Nothing is planned or finished yet.")
                       : l10n::fill("Nothing is finished yet this week. {n} tasks open.", {{"n", w.open}});
  return w.open == 0 ? l10n::fill("A quiet week. Nothing was planned or finished.")
                     : l10n::fill("Nothing was finished that week. {n} tasks stayed open.", {{"n", w.open}});
}

std::string all_time_says(const AllTimeView& a) {
  const auto since = a.since ? game::parse_date(*a.since) : std::nullopt;
  // A since that is absent or doesn't parse ends here, which keeps the dereference below valid.
  if (!since) return l10n::fill("Nothing here yet. These numbers grow as you finish tasks.");
  const std::chrono::year_month_day ymd(*since);
  const std::string date =
      l10n::date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                 static_cast<int>(static_cast<unsigned>(ymd.day())), l10n::DateStyle::WithYear);
  if (a.active_days == 1)
    return l10n::fill("{n} tasks finished on 1 day since {date}.", {{"n", a.finished}, {"date", date}});
  return l10n::fill("{n} tasks finished on {days} days since {date}.",
                    {{"n", a.finished}, {"days", a.active_days}, {"date", date}});
}

// A missing time becomes null, so the key is still written.
nlohmann::ordered_json time_json(const std::optional<TimeSpent>& t) {
  return t ? to_json(*t) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json day_json(const WeekDay& d) {
  return {{"date", d.date}, {"name", d.name}, {"finished", d.finished}};
}

}  // namespace

// An empty date means today. Any other date picks the week around it: 2026-01-07 with weeks
// starting on Monday gives 2026-01-05 to 2026-01-11.
Result<WeekView> Store::weekly(std::string_view date) {
  const std::string today = store::today();
  const std::string wanted = date.empty() ? today : std::string(date);
  if (auto ok = valid_date(wanted); !ok) return ok.error();
  const auto on = game::parse_date(wanted);
  if (!on) return Error::date(wanted);
  const auto [first, last] = game::Span::bounds(false, *on, week_start(*this));
  WeekView w;
  w.from = game::format_date(first);
  w.to = game::format_date(last);
  // Comparing strings works because year-month-day text with leading zeros sorts in date order.
  // Both ends belong to the week.
  w.current = w.from <= today && today <= w.to;
  auto progress = this->progress(w.from, w.to);
  if (!progress) return progress.error();
  // Keyed by date, so the loop below can look up each day of the week and leave a day without an
  // entry at 0.
  std::map<std::string, std::int64_t> finished;
  for (const auto& d : progress->days) {
    finished[d.date] = d.finished;
    w.open += d.open;
  }
  // Walks the calendar rather than the progress entries, so the view has seven days in order even
  // when nothing was written.
  for (int i = 0; i < 7; ++i) {
    const game::Date d = first + std::chrono::days(i);
    WeekDay day{game::format_date(d), weekday_name(d), 0};
    if (auto it = finished.find(day.date); it != finished.end()) day.finished = it->second;
    w.finished += day.finished;
    // The strict comparison lets the earlier of equal days win: with 2 on Tuesday and 2 on
    // Thursday, Tuesday stays. The test for more than 0 leaves best empty in a week without
    // finished tasks. The day is copied here, before the next line moves it away.
    if (day.finished > 0 && (!w.best || day.finished > w.best->finished)) w.best = day;
    w.days.push_back(std::move(day));
  }
  auto spent = time(w.from, w.to);
  if (!spent) return spent.error();
  w.time = std::move(*spent);
  w.quiet = w.finished == 0 && w.open == 0 && no_time(w.time);
  w.says = week_says(w);
  return w;
}

// An empty store is no error: the counts stay 0, since stays empty and the view is quiet.
Result<AllTimeView> Store::all_time() {
  AllTimeView a;
  // Only counts: the state of every task line of every page is not needed.
  auto progress = progress_counts(*this, "2000-01-01", "9999-12-31");
  if (!progress) return progress.error();
  for (const auto& d : progress->days) {
    if (d.finished <= 0) continue;
    // Keeps the first day with finished tasks that the loop meets, so it is the earliest only if
    // the days come oldest first. With 2 finished on 5 January and 1 on 7 January, since is the
    // 5th and active_days is 2.
    if (!a.since) a.since = d.date;
    ++a.active_days;
  }
  // The routines kept and the game's figures come from one read of the
  // task rows.
  std::uint64_t kept = 0;
  // Also fills kept, so kept may be read only after this call has succeeded.
  auto game = game_totals(*this, kept);
  if (!game) return game.error();
  a.routines_kept = static_cast<std::int64_t>(kept);
  auto focus = focus_minutes(*this);
  if (!focus) return focus.error();
  for (const auto& [end, minutes] : *focus) a.focus_minutes += minutes;
  // The same range as for the progress above, so both figures cover the same days.
  auto spent = time("2000-01-01", "9999-12-31");
  if (!spent) return spent.error();
  a.time = std::move(*spent);
  a.leaves = game->leaves;
  a.steps = game->steps;
  a.level_name = game->level_name;
  a.finished = progress->total_done;
  a.cleared_days = progress->perfect_days;
  a.quiet = a.finished == 0 && a.active_days == 0 && a.focus_minutes == 0 && no_time(a.time);
  // Reads since, active_days and finished, so it has to follow their assignments.
  a.says = all_time_says(a);
  return a;
}

// ordered_json keeps the keys as listed here, and a test checks that "from" comes first. A week
// without a best day gets null for it.
nlohmann::ordered_json to_json(const WeekView& w) {
  nlohmann::ordered_json days = nlohmann::ordered_json::array();
  for (const auto& d : w.days) days.push_back(day_json(d));
  return {{"from", w.from},   {"to", w.to},
          {"current", w.current}, {"finished", w.finished},
          {"open", w.open},   {"best", w.best ? day_json(*w.best) : nlohmann::ordered_json(nullptr)},
          {"days", days},     {"time", time_json(w.time)},
          {"quiet", w.quiet}, {"says", w.says}};
}

// The since key is written as null when no day has a finished task.
nlohmann::ordered_json to_json(const AllTimeView& a) {
  return {{"since", a.since ? nlohmann::ordered_json(*a.since) : nlohmann::ordered_json(nullptr)},
          {"finished", a.finished},
          {"active_days", a.active_days},
          {"cleared_days", a.cleared_days},
          {"routines_kept", a.routines_kept},
          {"focus_minutes", a.focus_minutes},
          {"time", time_json(a.time)},
          {"leaves", a.leaves},
          {"steps", a.steps},
          {"level_name", a.level_name},
          {"quiet", a.quiet},
          {"says", a.says}};
}

}  // namespace store
