// What runs now and what was done: the focus session, time tracking,
// tracked time and progress.
#include "cli/print.h"
#include "cli/text.h"
#include "core/rules/game.h"
#include "core/base/dates.h"
#include "core/store/lists.h"
#include "core/store/store.h"

namespace cli {
namespace {

// Time left is rounded up and time spent is rounded down. With 61 seconds left, (61 + 59) / 60
// gives 2 min, and with 60 left it gives 1; after 119 seconds an open session shows 1 min so far.
std::string focus_text(const store::FocusSession& s, std::int64_t now) {
  const std::string label = s.text.empty() ? std::string() : " on " + s.text;
  // While paused, the figures are taken at the moment of the pause and not at `now`, so they stand
  // still however long the break lasts.
  if (s.paused) {
    const std::int64_t p = *s.paused;
    // Without a set break end the moment of the pause stands in for it, so there is always a time
    // to print.
    const std::int64_t b = s.break_ends.value_or(p);
    const std::string left = s.open ? std::to_string((p - s.started) / 60) + " min so far"
                                    : std::to_string((s.ends - p + 59) / 60) + " min left";
    const std::string when = now < b ? ", on a break until " : ", on a break that ended at ";
    return "Focus" + label + when + store::format_time(b) + " (" + left + "). Resume with focus resume\n";
  }
  if (s.open)
    return "Focus" + label + ", no limit, since " + store::format_time(s.started) + ": " +
           std::to_string((now - s.started) / 60) + " min so far\n";
  return "Focus" + label + " until " + store::format_time(s.ends) + ": " + std::to_string((s.ends - now + 59) / 60) +
         " min left\n";
}

}  // namespace

Result<std::string> print_focus(store::Store& store) {
  auto session = store.focus();
  if (!session) return session.error();
  // The result has two layers: the outer one carries a store error, the inner one is empty when no
  // session exists. The second may be opened only after both checks.
  if (!*session) return std::string("No focus session is running.\n");
  return focus_text(**session, store::now());
}

Result<std::string> print_tracking(store::Store& store) {
  auto clock = store.tracking();
  if (!clock) return clock.error();
  if (!*clock) return std::string("Nothing is being timed.\n");
  const store::TrackingView& t = **clock;
  // The current run and the seconds timed before it are added up: 1800 from before and a start 600
  // seconds ago give 2400, printed as "0 h 40 min".
  return t.text + " (" + t.date + "), since " + store::format_time(t.since) + ", " +
         duration(store::now() - t.since + t.before) + " in all\n";
}

Result<std::string> print_tracked(store::Store& store, std::string_view from, std::string_view to) {
  auto spent = store.time(from, to);
  if (!spent) return spent.error();
  std::string out;
  std::int64_t total = 0;
  // No recorded time is not an error: the rows are left out and the total line still prints with
  // zero.
  if (*spent) {
    for (const store::LabelTime& entry : (*spent)->labels) {
      out += entry.name + "  " + duration(entry.seconds) + '\n';
      // The total adds seconds, not the rounded minutes of the rows, so it can exceed their sum:
      // two labels of 90 seconds print 1 min each and 3 min in total.
      total += entry.seconds;
    }
  }
  return out + "Total       " + duration(total) + '\n';
}

Result<std::string> progress_days(store::Store& store, std::string_view from, std::string_view to,
                                  const DayLines& day) {
  // Progress and game figures are both read before the first day is handed on, so after an error
  // `day` has not been called.
  auto progress = store.progress(from, to);
  if (!progress) return progress.error();
  // The printed lines show the figures only, never the panda's sentence.
  auto game = store::game_figures(store);
  if (!game) return game.error();
  const game::GameView& g = *game;
  std::string out = "Level " + std::to_string(g.level) + " (" + g.level_name + "), " + std::to_string(g.leaves) +
                    " leaves. Planning streak: " + std::to_string(g.streak) + " days (best " +
                    std::to_string(g.best_streak) + "), " + std::to_string(g.rests) +
                    " rest days banked. Finished in total: " + std::to_string(progress->total_done) +
                    ". Cleared days: " + std::to_string(progress->perfect_days) + ".\n";
  for (const game::Quest& q : g.quests)
    out += "Quest: " + q.title + " (" + std::to_string(q.have) + " of " + std::to_string(q.need) + ")\n";
  // The second figure is the day's whole plan, open and done together: 2 done and 1 open prints "2
  // of 3 done".
  for (const store::DayProgress& d : progress->days)
    day(d.date,
        d.date + "  " + std::to_string(d.done) + " of " + std::to_string(d.open + d.done) + " done, " +
            std::to_string(d.finished) + " finished that day\n",
        1);
  return out;
}

Result<std::string> print_progress(store::Store& store, std::string_view from, std::string_view to) {
  std::string lines;
  // The days arrive while progress_days is still running, before its head text is returned. They
  // are collected apart and put behind the head at the end.
  auto head = progress_days(store, from, to, [&](std::string_view, std::string_view line, std::size_t) {
    lines += line;
  });
  if (!head) return head.error();
  return *head + lines;
}

}  // namespace cli
