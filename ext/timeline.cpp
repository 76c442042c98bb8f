/*
 * Works out the dated entries each widget shows and when it should ask for more. The dates come
 * first, each is paired with a copy of the same Today, and merge_preview then switches the entries
 * from the preview's moment on to the next day. When an entry is drawn, growth_stage goes through
 * visible_session, so a session that has run out shows stage 0.
 */
#include "ext/timeline.h"

#include <algorithm>
#include <cmath>

#include "core/base/l10n.h"

namespace ext {

const Session* visible_session(const Entry& entry) {
  if (!entry.today || !entry.today->focus) return nullptr;
  const Session& s = *entry.today->focus;
  // An entry dated exactly at the end already counts as ended.
  if (!s.paused && !(static_cast<Time>(s.ends) > entry.date)) return nullptr;
  return &s;
}

int growth_stage(const Entry& entry) {
  const Session* s = visible_session(entry);
  if (!s) return 0;
  const Time reference = s->paused ? static_cast<Time>(*s->paused) : entry.date;
  // In doubles, so no difference of two 64-bit times can overflow.
  const double span = static_cast<double>(s->grown) - static_cast<double>(s->started);
  if (!(span > 0)) return 14;
  // The 0.01 absorbs rounding, so an entry dated at a stage time does not fall one stage short.
  // Halfway through a 1500-second span this is 750 / 1500 * 14 + 0.01 = 7.01, which gives 7.
  const double q = (reference - static_cast<double>(s->started)) / span * 14 + 0.01;
  // Clamped before converting: a quotient out of int's range (or NaN) has
  // no defined conversion.
  if (!(q >= 1)) return 0;
  if (q >= 14) return 14;
  return static_cast<int>(q);
}

std::optional<Time> stage_time(const Session& s, int i) {
  const double span = static_cast<double>(s.grown) - static_cast<double>(s.started);
  if (!(span > 0)) return std::nullopt;
  // The last stage returns the stored end itself, free of rounding from the division.
  if (i == 14) return static_cast<Time>(s.grown);
  return static_cast<double>(s.started) + span * i / 14;
}

namespace {

// Half an hour or the day turn, whichever is sooner, but not before the last date already planned.
Time reload_after(Time now, Time last) { return std::max(last, std::min(now + 1800, next_day_turn(now))); }

}  // namespace

Timeline focus_timeline(Time now, const std::optional<Today>& today, const std::optional<Entry>& preview) {
  std::vector<Time> dates{now};
  if (today && today->focus) {
    const Session& s = *today->focus;
    if (!s.paused) {
      for (int i = 1; i <= 14; ++i)
        if (auto t = stage_time(s, i); t && *t > now) dates.push_back(*t);
    } else if (s.break_ends && static_cast<Time>(*s.break_ends) > now) {
      dates.push_back(static_cast<Time>(*s.break_ends));
    }
  }
  std::vector<Entry> entries;
  for (Time d : dates) entries.push_back(Entry{d, today});
  if (today) entries = merge_preview(std::move(entries), preview);
  // The dates were added in ascending order, so back() is the latest. The preview is not among
  // them and so cannot delay the reload.
  return Timeline{std::move(entries), reload_after(now, dates.back())};
}

Timeline goals_timeline(Time now, const std::optional<Today>& today, const std::optional<Entry>& preview) {
  std::vector<Entry> entries{Entry{now, today}};
  if (today && today->removed) {
    // If the window closes exactly now, no second entry is added.
    const Time end = static_cast<Time>(add_saturated(today->removed->at, today->undo_seconds));
    if (end > now) {
      Today cleared = *today;
      cleared.removed.reset();
      entries.push_back(Entry{end, std::move(cleared)});
    }
  }
  if (today) entries = merge_preview(std::move(entries), preview);
  return Timeline{std::move(entries), std::min(now + 1800, next_day_turn(now))};
}

Entry focus_placeholder(Time now) { return Entry{now, Today{}}; }

Entry goals_placeholder(Time now) {
  Today t;
  const std::string texts[] = {l10n::fill("Write the release notes"), l10n::fill("Book the dentist"),
                               l10n::fill("Morning run")};
  for (int i = 0; i < 3; ++i) {
    Goal g;
    g.index = i;
    g.text = texts[i];
    g.done = i == 2;
    t.tasks.push_back(std::move(g));
  }
  return Entry{now, std::move(t)};
}

}  // namespace ext
