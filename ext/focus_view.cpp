/*
 * Builds the Focus widget's JSON from an entry, a look and the stored length. The common fields
 * and the bamboo scene are filled first; then the first case that fits decides the rest: a visible
 * session, a day that is not loaded, or the idle stepper with Start. Keys that belong to another
 * state are left out rather than set to null, so a reader must look at "state" first.
 */
#include "ext/focus_view.h"

#include <algorithm>

#include "core/base/l10n.h"
#include "ext/timeline.h"

namespace ext {
namespace {

using nlohmann::ordered_json;

ordered_json clock_of(const Session& s, Time at, int size) {
  ordered_json c;
  c["size"] = size;
  if (!s.paused) {
    c["kind"] = s.open ? "up" : "down";
    c["from"] = s.started;
    c["to"] = s.ends;
    c["accessibility"] = s.open ? l10n::fill("Time focused") : l10n::fill("Time left");
    return c;
  }
  // Without a planned end the moment of the pause stands in for it, so such a break reads as over
  // once `at` has reached that moment.
  const std::int64_t end = s.break_ends ? *s.break_ends : *s.paused;
  if (static_cast<Time>(end) > at) {
    c["kind"] = "break";
    c["from"] = at;
    c["to"] = end;
    c["accessibility"] = l10n::fill("Break time left");
  } else {
    c["kind"] = "over";
    // Replaces the size set at the top: 52 becomes 26 and 32 becomes 16.
    c["size"] = size / 2;
    c["text"] = l10n::fill("Break's over");
  }
  return c;
}

ordered_json stepper_button(std::int64_t by, bool enabled) {
  ordered_json b;
  b["by"] = by;
  b["image"] = by < 0 ? "minus" : "plus";
  b["enabled"] = enabled;
  b["opacity"] = enabled ? 1.0 : 0.4;
  // The 5 is written out here and not taken from `by`, so another step size needs both sentences
  // changed too.
  b["accessibility"] = by < 0 ? l10n::fill("Shorter by {n} minutes", {{"n", 5}})
                              : l10n::fill("Longer by {n} minutes", {{"n", 5}});
  return b;
}

ordered_json stepper(std::int64_t minutes, Family family) {
  ordered_json s;
  // The button stays on while a step would still move the value: at 6 it leads to 5 by clamping,
  // at 5 it would do nothing. The plus button mirrors this at 179 and 180.
  s["minus"] = stepper_button(-5, minutes >= 6);
  s["minutes"] = minutes;
  s["text"] = l10n::fill("{n} min", {{"n", minutes}});
  s["size"] = family == Family::Large ? 28 : 20;
  s["accessibility"] = l10n::fill("{n} minutes", {{"n", minutes}});
  s["plus"] = stepper_button(5, minutes <= 179);
  return s;
}

// The first four open tasks, each a one-tap start.
ordered_json task_rows(const Today& today, std::int64_t minutes) {
  ordered_json rows = ordered_json::array();
  for (const Goal& g : today.tasks) {
    // Skipped before the count is tested, so finished tasks use up none of the four places.
    if (g.done) continue;
    if (rows.size() == 4) break;
    ordered_json r;
    // The task's own index from the day, not its row number; the two differ as soon as a finished
    // task is skipped.
    r["index"] = g.index;
    r["text"] = g.text;
    r["minutes"] = l10n::fill("{n} min", {{"n", minutes}});
    r["start"] = {{"text", g.text}, {"minutes", minutes}};
    r["accessibility"] = l10n::fill("Focus on {task} for {n} minutes", {{"task", g.text}, {"n", minutes}});
    rows.push_back(std::move(r));
  }
  return rows;
}

// Segments up to the stage; a leaf after every fourth, left on the 4th and
// 12th, right on the 8th.
ordered_json scene(int stage, const Look& look) {
  ordered_json s;
  s["sky"] = look.bare ? ordered_json(nullptr) : ordered_json(look.dark ? "night" : "day");
  s["segments"] = stage;
  ordered_json leaves = ordered_json::array();
  for (int i = 0; i < stage; ++i)
    if (i % 4 == 3) leaves.push_back({{"segment", i + 1}, {"side", i % 8 == 3 ? "left" : "right"}});
  s["leaves"] = std::move(leaves);
  s["eyes"] = "closed";
  return s;
}

}  // namespace

std::int64_t focus_minutes(std::optional<std::int64_t> stored) {
  // A value out of range is replaced by the default, not moved to the nearest limit: 200 gives 25,
  // not 180.
  return stored && *stored >= 5 && *stored <= 180 ? *stored : 25;
}

std::int64_t changed_focus_minutes(std::optional<std::int64_t> stored, std::int64_t by) {
  // Clamped before adding, so no `by` can overflow the sum.
  const std::int64_t step = std::clamp<std::int64_t>(by, -1000, 1000);
  // A stored 7 moved by -5 would be 2 and is held at 5.
  return std::clamp<std::int64_t>(focus_minutes(stored) + step, 5, 180);
}

ordered_json focus_view(const Entry& entry, const Look& look, std::optional<std::int64_t> stored_minutes) {
  ordered_json v;
  v["kind"] = "focus";
  v["widget"] = {{"name", l10n::fill("Focus")},
                 {"description", l10n::fill("Start a focus session and watch your bamboo grow.")}};
  v["family"] = name_of(look.family);
  v["bare"] = look.bare;
  v["dark"] = look.dark;
  v["tint"] = hex_of(tint(look.dark));
  const int stage = growth_stage(entry);
  v["stage"] = stage;
  v["scene"] = scene(stage, look);
  v["top_gap"] = look.family == Family::Medium ? 0 : look.family == Family::Large ? 160 : 52;
  const int size = look.family == Family::Large ? 52 : 32;
  // Tested before the day, so a running session is shown even when no tasks are loaded.
  if (const Session* s = visible_session(entry)) {
    v["state"] = "session";
    v["title"] = s->text.empty() ? l10n::fill("Focus") : s->text;
    v["clock"] = clock_of(*s, entry.date, size);
    v["stop"] = {{"id", s->id}, {"text", l10n::fill("Stop")}, {"image", "stop.fill"},
                 {"accessibility", l10n::fill("Stop focusing")}};
    return v;
  }
  if (!entry.today) {
    v["state"] = "none";
    v["hint"] = l10n::fill("Open Corvane to start focusing.");
    return v;
  }
  // Checked once here, so the stepper, Start and the task rows agree on the number.
  const std::int64_t minutes = focus_minutes(stored_minutes);
  v["state"] = "idle";
  v["title"] = look.family == Family::Small ? ordered_json(nullptr) : ordered_json(l10n::fill("Focus"));
  v["stepper"] = stepper(minutes, look.family);
  v["start"] = {{"text", ""},
                {"minutes", minutes},
                {"label", l10n::fill("Start")},
                {"image", "play.fill"},
                {"accessibility", l10n::fill("Start focusing for {n} minutes", {{"n", minutes}})}};
  if (look.family == Family::Large) v["tasks"] = task_rows(*entry.today, minutes);
  return v;
}

}  // namespace ext
