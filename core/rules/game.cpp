/*
 * Turns task entries into the numbers of a game: leaves, a level, a streak with rest days, daily
 * quests, badges and week or month stars. Entries are first folded into a History, which keeps a
 * tally for each day and the set of planned days; `play` and `season` then work out their views
 * from these two, without changing them. Leaves are summed afresh on each call, so a change to a
 * rule here also changes what past days are worth. Planned is a smaller fold for callers that need
 * just the streak. The views end as JSON through the `to_json` functions.
 */
#include "core/rules/game.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"

namespace game {
namespace {

using namespace std::chrono;

// Both hours are exclusive limits: a task added at 10:00:00 sharp is no longer early, and the
// matching quest expires at that same second.
constexpr std::int64_t kTen = 36'000;   // 10:00 in seconds after midnight
constexpr std::int64_t kNoon = 43'200;  // 12:00
constexpr std::uint64_t kQuestLeaves = 20;
// Paid once on a day whose three quests are complete, on top of the leaves of each quest.
constexpr std::uint64_t kChest = 30;
constexpr std::uint64_t kClearedBonus = 30;
// The most finished tasks a single day can count for, in leaves, in steps and towards week and
// month goals alike.
constexpr std::uint64_t kStepsPerDay = 12;
constexpr int kTopLevel = 12;

// Indexed by level − 1. The array's length is tied to kTopLevel, so a raised top level without a
// new name would leave an empty one at the end.
constexpr std::array<std::string_view, kTopLevel> kLevelNames = {
    "Seed",   "Shoot",  "Sprout", "Stalk",        "Cane",        "Thicket",
    "Grove",  "Stand",  "Forest", "Panda Keeper", "Panda Elder", "Bamboo Sage"};

// These two titles also serve as keys: `expired` recognises a quest by comparing its title with
// them, so `quests` must build its quests from the same constants.
constexpr std::string_view kEarlyQuest = "Add a task before 10:00";
constexpr std::string_view kNoonQuest = "Finish a task before noon";

// Level L starts at 50·L·(L−1) leaves.
std::uint64_t level_start(int level) { return 50ull * level * (level - 1); }

// The % of C++ keeps the sign of its left side, so a negative day number would miss the cases 0 to
// 3. Here −1 mod 4 gives 3.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return ((a % b) + b) % b; }

// The finished tasks (up to a day's steps) and the planned days of a week
// or month, with the stars they earn.
struct SpanCount {
  // `done` is capped for each day, while `planned` counts days and needs no cap.
  std::uint64_t done = 0, planned = 0, stars = 0;
};

// Three rising thresholds each, one for each star; `span_count` and `season_of` rely on there
// being exactly three.
constexpr std::uint64_t kWeekGoals[] = {5, 10, 15}, kMonthGoals[] = {20, 40, 60};

// Both `first` and `last` belong to the span. The maps are sorted, so the loops touch just the
// days inside it.
SpanCount span_count(const std::map<Date, Tally>& tallies, const std::set<Date>& planned, bool month, Date first,
                     Date last) {
  SpanCount c;
  for (auto it = tallies.lower_bound(first); it != tallies.end() && it->first <= last; ++it)
    c.done += std::min(it->second.finished, kStepsPerDay);
  for (auto it = planned.lower_bound(first); it != planned.end() && *it <= last; ++it) ++c.planned;
  const std::uint64_t* goals = month ? kMonthGoals : kWeekGoals;
  // `season_of` shows this same goal from its own copy of the numbers, so the two must change
  // together.
  const std::uint64_t planned_goal = month ? 20 : 5;
  // Each comparison adds 0 or 1. The third star needs both goals: a week with 15 done but 4
  // planned days has two stars, and a fifth planned day brings the third.
  c.stars = (c.done >= goals[0]) + (c.done >= goals[1]) + (c.done >= goals[2] && c.planned >= planned_goal);
  return c;
}

// With three stars at most, a week pays up to 45 leaves and a month up to 150.
std::uint64_t per_star(bool month) { return month ? 50 : 15; }

SeasonView season_of(const std::map<Date, Tally>& tallies, const std::set<Date>& planned, bool month, Date date,
                     int week_start) {
  auto [first, last] = Span::bounds(month, date, week_start);
  const SpanCount c = span_count(tallies, planned, month, first, last);
  SeasonView s;
  s.from = format_date(first);
  s.to = format_date(last);
  s.done = c.done;
  s.planned = c.planned;
  const std::uint64_t* goals = month ? kMonthGoals : kWeekGoals;
  s.goals.assign(goals, goals + 3);
  s.planned_goal = month ? 20 : 5;
  s.per_star = per_star(month);
  s.stars = c.stars;
  s.earned = s.stars * s.per_star;
  return s;
}

// The season bonus: every distinct week and month that holds a tallied day
// up to today pays what its stars earned. The days come in order, so a
// week or month is met in one run of them and counted when it begins.
std::uint64_t season_bonus(const std::map<Date, Tally>& tallies, const std::set<Date>& planned, Date today,
                           int week_start) {
  std::uint64_t bonus = 0;
  // Empty at the start, which equals no date, so the first tallied day opens both its week and its
  // month.
  std::optional<Date> week, month;
  for (const auto& [day, tally] : tallies) {
    if (day > today) break;
    for (bool is_month : {false, true}) {
      std::optional<Date>& seen = is_month ? month : week;
      const Date first = Span::bounds(is_month, day, week_start).first;
      if (seen == first) continue;
      seen = first;
      // As the view of that span reckons it, from its own first day.
      auto [from, to] = Span::bounds(is_month, first, week_start);
      // Counts the whole span rather than the part up to this day, since the rest of its days are
      // skipped by the check above.
      bonus += span_count(tallies, planned, is_month, from, to).stars * per_star(is_month);
    }
  }
  return bonus;
}

// `rests` is what is left to spend at the end of the walk; `best` is the longest streak met on the
// way.
struct Streak {
  std::uint64_t streak = 0, best = 0, rests = 0;
};

// Walks from the first planned day to today. A rest is earned every seven
// planned days (two at most) and spent on an unplanned day; today does not
// break the streak before it is over.
// From `day` on, with no streak and no rests before it.
Streak walk_from(const std::set<Date>& planned, Date day, Date today) {
  Streak s;
  // A start after today runs no step and gives zeros.
  for (; day <= today; day += days{1}) {
    if (planned.count(day)) {
      ++s.streak;
      s.best = std::max(s.best, s.streak);
      // Earned at 7, 14, 21 and so on. A rest day leaves the streak's number alone: after 7
      // planned days and one unplanned day it is still 7 with no rest left, and the next planned
      // day makes it 8, so the same seven cannot earn twice.
      if (s.streak % 7 == 0) s.rests = std::min<std::uint64_t>(s.rests + 1, 2);
    } else if (day < today) {
      if (s.streak > 0 && s.rests > 0) {
        --s.rests;
      } else {
        s.streak = 0;
        s.rests = 0;
      }
    }
  }
  return s;
}

// With nothing planned the walk covers just today, which is unplanned and leaves the streak at
// zero.
Streak walk(const std::set<Date>& planned, Date today) {
  return walk_from(planned, planned.empty() ? today : *planned.begin(), today);
}

// Needs the final `leaves`. With 500 leaves the level is 3, as levels 3 and 4 start at 300 and
// 600; 100 leaves are missing and the percentage is (200·100 + 150) / 300 = 67.
void set_level(GameView& v) {
  int level = 1;
  while (level < kTopLevel && v.leaves >= level_start(level + 1)) ++level;
  v.level = level;
  v.level_name = kLevelNames[level - 1];
  v.level_from = level_start(level);
  // The top level has no next one, so `level_to`, `to_next` and `next_level_name` stay unset and
  // become null in the JSON.
  if (level == kTopLevel) {
    v.level_percent = 100;
    return;
  }
  const std::uint64_t to = level_start(level + 1), width = to - v.level_from;
  v.level_to = to;
  v.to_next = to - v.leaves;
  // Names count from zero, so the index `level` is already the next level's name.
  v.next_level_name = std::string(kLevelNames[level]);
  // Half the width is added to round to the nearest percent, so the last leaf before a level can
  // already show 100.
  v.level_percent = ((v.leaves - v.level_from) * 100 + width / 2) / width;
}

// Streak badges take the best streak, not the current one, so a broken streak does not take them
// back.
std::vector<Badge> badges(const std::map<Date, Tally>& tallies, std::uint64_t live, std::uint64_t done,
                          std::uint64_t cleared, std::uint64_t best, std::uint64_t steps) {
  Tally sum;
  for (const auto& [day, t] : tallies) {
    sum.early += t.early;
    sum.ahead += t.ahead;
    sum.rescued += t.rescued;
    sum.focus += t.focus;
  }
  struct Row {
    const char* title;
    const char* about;
    std::uint64_t need, count;
    const char* unit = "";
  };
  const Row rows[] = {
      {"First Leaf", "Add your first task", 1, live},
      {"Regular", "Plan 7 days in a row", 7, best},
      {"Rooted", "Plan 30 days in a row", 30, best},
      {"Evergreen", "Plan 100 days in a row", 100, best},
      {"Planter", "Add 100 tasks", 100, live},
      {"Harvester", "Finish 100 tasks", 100, done},
      {"Early Bird", "Add 20 tasks before 10:00", 20, sum.early},
      {"Forecaster", "Plan 20 tasks for a later day", 20, sum.ahead},
      {"Rescuer", "Finish 20 tasks from earlier days", 20, sum.rescued},
      {"Panda Magnet", "Clear 10 days", 10, cleared},
      {"Calm Mind", "Focus for 10 hours", 600, sum.focus, "minutes"},
      {"Wayfarer", "Walk 90 steps", 90, steps},
  };
  std::vector<Badge> out;
  // The count is capped at the need, so progress never shows more than the goal.
  for (const Row& r : rows) out.push_back({r.title, r.about, std::min(r.count, r.need), r.need, r.unit});
  return out;
}

std::vector<std::pair<std::string, std::string>> week_strip(const std::set<Date>& planned, Date today,
                                                            int week_start) {
  // Without a planned day this is today, so a new user's earlier days are not shown as missed.
  const Date first_planned = planned.empty() ? today : *planned.begin();
  std::vector<std::pair<std::string, std::string>> week;
  const Date start = Span::bounds(false, today, week_start).first;
  for (int i = 0; i < 7; ++i) {
    const Date day = start + days{i};
    // The order of the tests matters: a planned today is "planned", not "today". Days before the
    // first planned one fall under "ahead" too, and a day bridged by a rest is still "missed".
    const char* state = planned.count(day)                        ? "planned"
                        : day == today                            ? "today"
                        : day > today || day < first_planned      ? "ahead"
                                                                  : "missed";
    week.emplace_back(format_date(day), state);
  }
  return week;
}

// A quest whose hour has passed can no longer be done today.
bool expired(const Quest& q, std::int64_t seconds) {
  return (q.title == kEarlyQuest && seconds >= kTen) || (q.title == kNoonQuest && seconds >= kNoon);
}

// A day that holds only what routines handed out is not planned yet, but
// it is not empty either: the panda asks for a task of the user's own.
std::string says(const GameView& v, bool cleared_today, bool tasks_today, std::int64_t seconds) {
  // The first case that fits wins. A streak is mentioned from two days on.
  if (!v.planned_today) {
    if (tasks_today) {
      if (v.streak < 2) return l10n::fill("I'm hungry! Add a task of your own for today.");
      return l10n::fill("I'm hungry! Add a task of your own today to keep our {n} day streak.", {{"n", v.streak}});
    }
    if (v.streak < 2) return l10n::fill("I'm hungry! Add today's first task.");
    return l10n::fill("I'm hungry! Add today's first task to keep our {n} day streak.", {{"n", v.streak}});
  }
  // The first quest is the one for adding tasks. Today may be planned by a task added on an
  // earlier day, so `have` can still be 0 here; it is capped at 3, so the subtraction cannot wrap.
  if (!v.quests[0].complete())
    return l10n::fill("Yum. Add {n} more tasks for {leaves} leaves.",
                      {{"n", v.quests[0].need - v.quests[0].have}, {"leaves", kQuestLeaves}});
  if (cleared_today) return l10n::fill("All done! What shall we plan for tomorrow?");
  for (const Quest& q : v.quests)
    if (!q.complete() && !expired(q, seconds)) return l10n::fill("Next quest: {quest}.", {{"quest", l10n::fill(q.title)}});
  // An incomplete quest met here has expired, or the loop above would have named it.
  for (const Quest& q : v.quests)
    if (!q.complete()) return l10n::fill("Lovely work today. One leaf at a time.");
  return l10n::fill("Every quest done. What a day!");
}

}  // namespace

std::optional<Date> parse_date(std::string_view s) {
  auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // The length is tested first, as the indexing here and in `digit` relies on it.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!digit(i)) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const year_month_day ymd{year{num(0, 4)}, month{unsigned(num(5, 2))}, day{unsigned(num(8, 2))}};
  // Rejects well-formed days that do not exist, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

// For the years 0 to 9999 this gives ten characters that `parse_date` reads back to the same date.
std::string format_date(Date date) {
  const year_month_day ymd{date};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

std::pair<Date, Date> Span::bounds(bool month, Date date, int week_start) {
  if (!month) {
    const int weekday0 = int(weekday{date}.iso_encoding()) - 1;  // Monday 0
    // Here `week_start` is 0 for Sunday and 1 for Monday up to 6 for Saturday. The 8 lines the two
    // countings up and keeps the sum positive: a Monday gives 8 % 7 = 1 day back to Sunday for 0,
    // and 7 % 7 = 0 for 1.
    const Date first = date - days{(weekday0 - week_start + 8) % 7};
    return {first, first + days{6}};
  }
  const year_month_day ymd{date};
  const year_month first_month = ymd.year() / ymd.month();
  const year_month next = first_month + months{1};
  const Date first = sys_days{first_month / 1};
  // Matters just at the end of the calendar type's range, where no next month exists; the span
  // then stops at the date itself.
  if (!next.ok() || !(next / 1).ok()) return {first, date};
  return {first, sys_days{next / 1} - days{1}};
}

std::vector<Quest> quests(Date date, const Tally& t) {
  auto one = [](std::uint64_t n) -> std::uint64_t { return n >= 1 ? 1 : 0; };
  std::vector<Quest> q;
  q.push_back({"Add 3 tasks", std::min<std::uint64_t>(t.added, 3), 3, kQuestLeaves});
  q.push_back({"Finish 3 tasks", std::min<std::uint64_t>(t.finished, 3), 3, kQuestLeaves});
  // The third quest takes turns over four days. It depends on the date alone, so a past day can be
  // reckoned again with the quest it had.
  switch (floor_mod(day_number(date), 4)) {
    case 0: q.push_back({std::string(kEarlyQuest), one(t.early), 1, kQuestLeaves}); break;
    case 1: q.push_back({"Plan a task for a later day", one(t.ahead), 1, kQuestLeaves}); break;
    case 2: q.push_back({"Finish a task left from an earlier day", one(t.rescued), 1, kQuestLeaves}); break;
    default: q.push_back({std::string(kNoonQuest), one(t.before_noon), 1, kQuestLeaves}); break;
  }
  return q;
}

// How many of the day's quests are complete, as `quests` shows them, without
// making their titles: the game adds this up for every day of many years.
std::uint64_t quests_complete(Date date, const Tally& t) {
  // The limits and the order of the cases must match `quests`, or a day would pay for other quests
  // than it shows.
  std::uint64_t n = (t.added >= 3) + (t.finished >= 3);
  switch (floor_mod(day_number(date), 4)) {
    case 0: return n + (t.early >= 1);
    case 1: return n + (t.ahead >= 1);
    case 2: return n + (t.rescued >= 1);
    default: return n + (t.before_noon >= 1);
  }
}

std::uint64_t day_leaves(Date date, const Tally& t) {
  // The caps bound a day at 40 + 120 + 120 leaves here, and at 370 with three quests and the
  // chest. Three tasks added and finished give 15 + 30, plus 40 for two quests. The bonus for a
  // cleared day is added by `play`.
  std::uint64_t leaves = 5 * std::min<std::uint64_t>(t.added, 8) + 10 * std::min(t.finished, kStepsPerDay) +
                         std::min<std::uint64_t>(t.focus, 120);
  const std::uint64_t complete = quests_complete(date, t);
  leaves += kQuestLeaves * complete;
  if (complete == 3) leaves += kChest;
  return leaves;
}

void History::plan(Date day, Date& cached) {
  // Until a first planned entry the cached day means nothing and could equal a real one by chance,
  // hence the flag.
  if (planned_any_ && day == cached) return;
  planned_.insert(day);
  cached = day;
}

// Saves a map lookup while rows repeat a day. The pointer may be kept because later insertions
// into a std::map do not move its elements.
Tally& History::tally(Date day, Date& cached_day, Tally*& cached) {
  if (!cached || cached_day != day) {
    cached = &tallies_[day];
    cached_day = day;
  }
  return *cached;
}

void History::add(const Entry& e) {
  ++live_;
  // Routine tasks, and tasks dated before the day they were added, do not plan a day. Otherwise
  // both days count: a task added on the 3rd for the 5th plans the 3rd and the 5th, and is added
  // and ahead on the 3rd.
  if (!e.routine && e.date >= e.added.date) {
    // A kept day per kind: a task's day and the day it was added take
    // turns, and each repeats from row to row.
    plan(e.added.date, planned_added_);
    plan(e.date, planned_day_);
    // Set after both calls: set between them, it would let the second trust a cached day that was
    // never filled.
    planned_any_ = true;
    Tally& t = tally(e.added.date, added_day_, added_);
    ++t.added;
    if (e.added.seconds < kTen) ++t.early;
    if (e.date > e.added.date) ++t.ahead;
  }
  // Finishing counts for routine tasks too, and on the day it happened rather than the task's own
  // day.
  if (e.done) {
    ++done_;
    if (e.routine) ++routine_done_;
    Tally& t = tally(e.done->date, done_day_, done_tally_);
    ++t.finished;
    if (e.done->date > e.added.date || e.done->date > e.date) ++t.rescued;
    if (e.done->seconds < kNoon) ++t.before_noon;
  }
}

// Counts add up and planned days merge, so groups may share days but must not share entries, which
// would count twice.
void History::add(const Gathered& g) {
  live_ += g.live;
  done_ += g.done;
  routine_done_ += g.routine_done;
  // Groups mostly come in date order, and their days with them.
  for (const Date day : g.planned) planned_.insert(planned_.end(), day);
  for (const auto& [day, from] : g.tallies) {
    // The hint at the end makes days in order cheap. A day out of order still lands in its place,
    // and one already present keeps its tally and is added to.
    Tally& t = tallies_.try_emplace(tallies_.end(), day)->second;
    t.added += from.added;
    t.finished += from.finished;
    t.early += from.early;
    t.ahead += from.ahead;
    t.rescued += from.rescued;
    t.before_noon += from.before_noon;
    t.focus += from.focus;
  }
}

Gathered History::gathered() const {
  Gathered g;
  g.live = live_;
  g.done = done_;
  g.routine_done = routine_done_;
  g.planned.assign(planned_.begin(), planned_.end());
  g.tallies.assign(tallies_.begin(), tallies_.end());
  return g;
}

void History::add_focus(Date day, std::int64_t minutes) {
  // Zero or negative minutes add nothing, as a negative number would turn into a huge unsigned
  // one.
  tallies_[day].focus += minutes > 0 ? std::uint64_t(minutes) : 0;
}

// Follows the rule of `History::add` for planned days, but knows nothing of routines: the caller
// has to leave those rows out for both to give the same streak.
void Planned::add(Date date, Date added) {
  if (date < added) return;
  // Neighbouring rows mostly share both days.
  if (!any_ || added != added_) days_.insert(added);
  if (!any_ || date != date_) days_.insert(date);
  added_ = added;
  date_ = date;
  any_ = true;
}

std::uint64_t Planned::streak(Date today) const { return walk(days_, today).streak; }

std::optional<std::uint64_t> Planned::streak_since(Date from, Date today) const {
  // Three unplanned days in a row before today end any streak: the first
  // two spend the rests it may have (two at most), the third ends it. The
  // walk starts afresh after the last such three, whatever came before.
  int unplanned = 0;
  // Goes back from yesterday, as an unplanned today breaks nothing. With the 10th to 12th
  // unplanned the count reaches three on the 10th, and the walk starts on the 13th. The days from
  // `from` on must have been added in full, since an absent one reads as unplanned.
  for (Date day = today - days{1}; day >= from; day -= days{1}) {
    if (days_.count(day)) {
      unplanned = 0;
    } else if (++unplanned == 3) {
      return walk_from(days_, day + days{3}, today).streak;
    }
  }
  // No such gap since `from`: the streak may reach further back, so no number can be given from
  // these days.
  return std::nullopt;
}

SeasonView season(const History& h, bool month, Date date, int week_start) {
  return season_of(h.tallies_, h.planned_, month, date, week_start);
}

SeasonView season(const std::vector<Entry>& entries, bool month, Date date, int week_start) {
  History h;
  for (const Entry& e : entries) h.add(e);
  return season(h, month, date, week_start);
}

GameView play(const std::vector<Entry>& entries, const std::set<Date>& cleared,
              const std::vector<std::pair<Date, std::int64_t>>& focus, Moment now, int week_start) {
  History h;
  for (const Entry& e : entries) h.add(e);
  for (const auto& [day, minutes] : focus) h.add_focus(day, minutes);
  // Found from the entries, because a History does not record the day of a routine task that is
  // not done.
  const bool tasks_today = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.date == now.date; });
  return play(h, cleared, now, week_start, tasks_today);
}

GameView play(const History& h, const std::set<Date>& cleared, Moment now, int week_start, bool tasks_today,
              bool words) {
  const std::map<Date, Tally>& tallies = h.tallies_;
  const std::set<Date>& planned = h.planned_;
  const Date today = now.date;

  GameView v;
  // Today counts as well; days marked later than today do not.
  const std::uint64_t cleared_count = std::distance(cleared.begin(), cleared.upper_bound(today));
  for (const auto& [day, tally] : tallies) v.leaves += day_leaves(day, tally);
  v.leaves += season_bonus(tallies, planned, today, week_start) + kClearedBonus * cleared_count;

  const auto found = tallies.find(today);
  // The history is const, so the day is looked up without creating it, and a day without a tally
  // reads as zeros.
  const Tally t = found == tallies.end() ? Tally{} : found->second;
  const bool cleared_today = cleared.count(today) > 0;
  v.today_leaves = day_leaves(today, t) + (cleared_today ? kClearedBonus : 0);
  v.focus_today = t.focus;
  v.quests = quests(today, t);
  v.chest = std::all_of(v.quests.begin(), v.quests.end(), [](const Quest& q) { return q.complete(); });
  v.planned_today = planned.count(today) > 0;

  const Streak s = walk(planned, today);
  v.streak = s.streak;
  v.best_streak = s.best;
  v.rests = s.rests;
  // From here the order matters: the level needs the full `leaves`, the badges need `best_streak`
  // and `steps`, and `says` reads the quests and the streak.
  set_level(v);
  for (const auto& [day, tally] : tallies) v.steps += std::min(tally.finished, kStepsPerDay);
  v.badges = badges(tallies, h.live_, h.done_, cleared_count, v.best_streak, v.steps);
  v.week = week_strip(planned, today, week_start);
  v.mood = !v.planned_today ? "sleep" : v.chest ? "cheer" : "idle";
  if (words) v.says = says(v, cleared_today, tasks_today, now.seconds);
  return v;
}

nlohmann::ordered_json to_json(const GameView& v) {
  using J = nlohmann::ordered_json;
  // An unset value is written as null, so its key is present in any case.
  auto opt = [](const auto& o) { return o ? J(*o) : J(nullptr); };
  J quests = J::array(), badges = J::array(), week = J::array();
  for (const Quest& q : v.quests) quests.push_back({{"title", q.title}, {"have", q.have}, {"need", q.need}, {"leaves", q.leaves}});
  for (const Badge& b : v.badges) {
    badges.push_back({{"title", b.title}, {"about", b.about}, {"have", b.have}, {"need", b.need}});
    // Unlike the null values, an empty unit leaves its key out.
    if (!b.unit.empty()) badges.back()["unit"] = b.unit;
  }
  for (const auto& [date, state] : v.week) week.push_back(J::array({date, state}));
  // An ordered object writes its keys in the order they are set here.
  J j = J::object();
  j["leaves"] = v.leaves;
  j["today_leaves"] = v.today_leaves;
  j["level"] = v.level;
  j["level_name"] = v.level_name;
  j["level_from"] = v.level_from;
  j["level_to"] = opt(v.level_to);
  j["next_level_name"] = opt(v.next_level_name);
  j["level_percent"] = v.level_percent;
  j["to_next"] = opt(v.to_next);
  j["mood"] = v.mood;
  j["streak"] = v.streak;
  j["best_streak"] = v.best_streak;
  j["rests"] = v.rests;
  j["planned_today"] = v.planned_today;
  j["chest"] = v.chest;
  j["steps"] = v.steps;
  j["focus_today"] = v.focus_today;
  j["quests"] = std::move(quests);
  j["badges"] = std::move(badges);
  j["week"] = std::move(week);
  j["says"] = v.says;
  return j;
}

nlohmann::ordered_json to_json(const SeasonView& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["from"] = s.from;
  j["to"] = s.to;
  j["done"] = s.done;
  j["planned"] = s.planned;
  j["planned_goal"] = s.planned_goal;
  j["stars"] = s.stars;
  j["per_star"] = s.per_star;
  j["earned"] = s.earned;
  j["goals"] = s.goals;
  return j;
}

}  // namespace game
