// The game as it was first worked out, kept as the reference the faster
// gathering is checked against: every entry into a list, then the tallies
// and planned days built from the whole list.
#include "core/testing/game_oracle.h"

#include <algorithm>
#include <array>

#include "core/base/l10n.h"

namespace game_oracle {
namespace {

using namespace game;
using namespace std::chrono;

constexpr std::int64_t kTen = 36'000;   // 10:00 in seconds after midnight
constexpr std::int64_t kNoon = 43'200;  // 12:00
constexpr std::uint64_t kQuestLeaves = 20;
constexpr std::uint64_t kChest = 30;
constexpr std::uint64_t kClearedBonus = 30;
constexpr std::uint64_t kStepsPerDay = 12;
constexpr int kTopLevel = 12;

constexpr std::array<std::string_view, kTopLevel> kLevelNames = {
    "Seed",   "Shoot",  "Sprout", "Stalk",        "Cane",        "Thicket",
    "Grove",  "Stand",  "Forest", "Panda Keeper", "Panda Elder", "Bamboo Sage"};

// expired() compares quest titles with these two, so they must match the titles that quests()
// gives letter for letter.
constexpr std::string_view kEarlyQuest = "Add a task before 10:00";
constexpr std::string_view kNoonQuest = "Finish a task before noon";

// Level L starts at 50·L·(L−1) leaves.
std::uint64_t level_start(int level) { return 50ull * level * (level - 1); }


// The tallies per day and the planned days, gathered from the entries.
struct Facts {
  // Ordered by day: season_of starts at a lower bound, and season_bonus stops at the first day
  // after today.
  std::map<Date, Tally> tallies;
  std::set<Date> planned;
};

Facts gather(const std::vector<Entry>& entries) {
  Facts f;
  for (const Entry& e : entries) {
    // Only an entry that is no routine and isn't dated before the day it was added counts as
    // planning. It marks both days as planned, but its tally goes to the day it was added: one
    // added on the 3rd for the 5th plans both days and is ahead on the 3rd.
    if (!e.routine && e.date >= e.added.date) {
      f.planned.insert(e.added.date);
      f.planned.insert(e.date);
      Tally& t = f.tallies[e.added.date];
      ++t.added;
      if (e.added.seconds < kTen) ++t.early;
      if (e.date > e.added.date) ++t.ahead;
    }
    if (e.done) {
      // Finishing counts for routines too, on the day it happened. An entry added on and dated the
      // 3rd but finished on the 4th is a rescue on the 4th.
      Tally& t = f.tallies[e.done->date];
      ++t.finished;
      if (e.done->date > e.added.date || e.done->date > e.date) ++t.rescued;
      if (e.done->seconds < kNoon) ++t.before_noon;
    }
  }
  return f;
}

SeasonView season_of(const Facts& f, bool month, Date date, int week_start) {
  auto [first, last] = Span::bounds(month, date, week_start);
  SeasonView s;
  s.from = format_date(first);
  s.to = format_date(last);
  // Both ends of the span belong to it. One day gives at most 12, so days with 15 and 4 finished
  // tasks make 12 + 4 = 16.
  for (auto it = f.tallies.lower_bound(first); it != f.tallies.end() && it->first <= last; ++it)
    s.done += std::min(it->second.finished, kStepsPerDay);
  for (auto it = f.planned.lower_bound(first); it != f.planned.end() && *it <= last; ++it) ++s.planned;
  s.goals = month ? std::vector<std::uint64_t>{20, 40, 60} : std::vector<std::uint64_t>{5, 10, 15};
  s.planned_goal = month ? 20 : 5;
  s.per_star = month ? 50 : 15;
  // The third star needs the planned days as well. A week with 16 done and 4 planned days gets two
  // stars and 2 * 15 = 30 leaves; a fifth planned day makes it three stars and 45.
  s.stars = (s.done >= s.goals[0]) + (s.done >= s.goals[1]) + (s.done >= s.goals[2] && s.planned >= s.planned_goal);
  s.earned = s.stars * s.per_star;
  return s;
}

// The season bonus: every distinct week and month that holds a tallied day
// up to today pays what its stars earned.
std::uint64_t season_bonus(const Facts& f, Date today, int week_start) {
  // The flag keeps a week and a month that begin on the same day apart, and the set pays a span
  // once however many of its days are tallied.
  std::set<std::pair<bool, Date>> spans;
  for (const auto& [day, tally] : f.tallies) {
    if (day > today) break;
    spans.insert({false, Span::bounds(false, day, week_start).first});
    spans.insert({true, Span::bounds(true, day, week_start).first});
  }
  std::uint64_t bonus = 0;
  for (const auto& [month, first] : spans) bonus += season_of(f, month, first, week_start).earned;
  return bonus;
}

struct Streak {
  std::uint64_t streak = 0, best = 0, rests = 0;
};

// Walks from the first planned day to today. A rest is earned every seven
// planned days (two at most) and spent on an unplanned day; today does not
// break the streak before it is over.
Streak walk(const std::set<Date>& planned, Date today) {
  Streak s;
  // With nothing planned the walk covers today alone and leaves every count at 0.
  Date day = planned.empty() ? today : *planned.begin();
  for (; day <= today; day += days{1}) {
    if (planned.count(day)) {
      ++s.streak;
      s.best = std::max(s.best, s.streak);
      // Rests come at streaks of 7, 14, 21 and so on. A rest keeps the streak without lengthening
      // it: seven planned days, an empty one and another planned one make a streak of 8 with no
      // rest left.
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

// Takes the highest level whose start the leaves have reached, so v.leaves must be final by now.
// With 320 leaves, level 3 starts at 300 and level 4 at 600: the level is 3 and 280 leaves are
// still to go.
void set_level(GameView& v) {
  int level = 1;
  while (level < kTopLevel && v.leaves >= level_start(level + 1)) ++level;
  v.level = level;
  v.level_name = kLevelNames[level - 1];
  v.level_from = level_start(level);
  // The top level has no next one, so level_to, to_next and next_level_name stay as they were
  // built.
  if (level == kTopLevel) {
    v.level_percent = 100;
    return;
  }
  const std::uint64_t to = level_start(level + 1), width = to - v.level_from;
  v.level_to = to;
  v.to_next = to - v.leaves;
  // Levels count from 1 and the names from 0, so the index `level` gives the name of the next
  // level.
  v.next_level_name = std::string(kLevelNames[level]);
  // Half the width is added so that the division rounds to the nearest: 20 leaves of 300 give 7
  // percent, and 299 of 300 already give 100.
  v.level_percent = ((v.leaves - v.level_from) * 100 + width / 2) / width;
}

std::vector<Badge> badges(const std::vector<Entry>& entries, const Facts& f, std::uint64_t cleared,
                          std::uint64_t best, std::uint64_t steps) {
  Tally sum;
  for (const auto& [day, t] : f.tallies) {
    sum.early += t.early;
    sum.ahead += t.ahead;
    sum.rescued += t.rescued;
    sum.focus += t.focus;
  }
  // Routine entries count here as well, unlike in the `added` count of the tallies.
  const std::uint64_t live = entries.size();
  const std::uint64_t done =
      std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.done.has_value(); });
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
  // The shown count stops at what the badge needs, so 130 tasks out of 100 read as 100 of 100.
  for (const Row& r : rows) out.push_back({r.title, r.about, std::min(r.count, r.need), r.need, r.unit});
  return out;
}

std::vector<std::pair<std::string, std::string>> week_strip(const std::set<Date>& planned, Date today,
                                                            int week_start) {
  const Date first_planned = planned.empty() ? today : *planned.begin();
  std::vector<std::pair<std::string, std::string>> week;
  const Date start = Span::bounds(false, today, week_start).first;
  for (int i = 0; i < 7; ++i) {
    const Date day = start + days{i};
    // The order of these tests matters. A planned day reads "planned" even when it is today or
    // later, and a day before the first planned one reads "ahead", so nobody is blamed for days
    // before they began.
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
  // The hour itself is already too late: at exactly 10:00:00 the early quest has expired.
  return (q.title == kEarlyQuest && seconds >= kTen) || (q.title == kNoonQuest && seconds >= kNoon);
}

// Picks one line by rank: planning today, then the first quest, then a cleared day, then the first
// open quest whose hour hasn't passed. `v` must already hold planned_today, streak and quests, and
// the quests can't be empty, as the first is read unchecked.
std::string says(const GameView& v, bool cleared_today, bool tasks_today, std::int64_t seconds) {
  if (!v.planned_today) {
    if (tasks_today) {
      if (v.streak < 2) return l10n::fill("I'm hungry! Add a task of your own for today.");
      return l10n::fill("I'm hungry! Add a task of your own today to keep our {n} day streak.", {{"n", v.streak}});
    }
    if (v.streak < 2) return l10n::fill("I'm hungry! Add today's first task.");
    return l10n::fill("I'm hungry! Add today's first task to keep our {n} day streak.", {{"n", v.streak}});
  }
  if (!v.quests[0].complete())
    return l10n::fill("Yum. Add {n} more tasks for {leaves} leaves.",
                      {{"n", v.quests[0].need - v.quests[0].have}, {"leaves", kQuestLeaves}});
  if (cleared_today) return l10n::fill("All done! What shall we plan for tomorrow?");
  for (const Quest& q : v.quests)
    if (!q.complete() && !expired(q, seconds)) return l10n::fill("Next quest: {quest}.", {{"quest", l10n::fill(q.title)}});
  for (const Quest& q : v.quests)
    if (!q.complete()) return l10n::fill("Lovely work today. One leaf at a time.");
  return l10n::fill("Every quest done. What a day!");
}

}  // namespace

using namespace game;

SeasonView season(const std::vector<Entry>& entries, bool month, Date date, int week_start) {
  return season_of(gather(entries), month, date, week_start);
}

GameView play(const std::vector<Entry>& entries, const std::set<Date>& cleared,
              const std::vector<std::pair<Date, std::int64_t>>& focus, Moment now, int week_start) {
  Facts f = gather(entries);
  // Negative minutes count as 0, since they would wrap in the unsigned tally. A day with focus
  // alone gets a tally here, so this has to come before the leaves, the season bonus and the
  // badges are worked out.
  for (const auto& [day, minutes] : focus) f.tallies[day].focus += minutes > 0 ? std::uint64_t(minutes) : 0;
  const Date today = now.date;

  GameView v;
  // Counts the cleared days up to and including today; later ones earn nothing yet.
  const std::uint64_t cleared_count = std::distance(cleared.begin(), cleared.upper_bound(today));
  for (const auto& [day, tally] : f.tallies) v.leaves += day_leaves(day, tally);
  v.leaves += season_bonus(f, today, week_start) + kClearedBonus * cleared_count;

  const auto found = f.tallies.find(today);
  // Looked up with find so that a day without a tally reads as empty and isn't added to the map.
  const Tally t = found == f.tallies.end() ? Tally{} : found->second;
  const bool cleared_today = cleared.count(today) > 0;
  v.today_leaves = day_leaves(today, t) + (cleared_today ? kClearedBonus : 0);
  v.focus_today = t.focus;
  v.quests = quests(today, t);
  v.chest = std::all_of(v.quests.begin(), v.quests.end(), [](const Quest& q) { return q.complete(); });
  v.planned_today = f.planned.count(today) > 0;

  const Streak s = walk(f.planned, today);
  v.streak = s.streak;
  v.best_streak = s.best;
  v.rests = s.rests;
  // Needs the finished sum of leaves. The badges below in turn need the best streak and the steps,
  // and the spoken line needs the quests and the streak, so these steps can't trade places freely.
  set_level(v);
  for (const auto& [day, tally] : f.tallies) v.steps += std::min(tally.finished, kStepsPerDay);
  v.badges = badges(entries, f, cleared_count, v.best_streak, v.steps);
  v.week = week_strip(f.planned, today, week_start);
  // An unplanned day sleeps even when every quest is complete.
  v.mood = !v.planned_today ? "sleep" : v.chest ? "cheer" : "idle";
  const bool tasks_today = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.date == today; });
  v.says = says(v, cleared_today, tasks_today, now.seconds);
  return v;
}

}  // namespace game_oracle
