/*
 * Turns an entry and a look into the JSON of the task list widget. The tasks are counted first,
 * for the header and the canes; a loaded day then adds its rows, the more-line and the undo row,
 * while without one those keys are absent and a hint is given. Open tasks come before finished
 * ones, so the buttons in a row carry the date, the task's own index and its full text instead of
 * relying on the row's position.
 */
#include "ext/goals_view.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/base/l10n.h"
#include "core/rules/labels.h"

namespace ext {
namespace {

using nlohmann::ordered_json;
using Colors = std::map<std::string, std::string>;

// Keyed by the lower-cased name; of two names equal after lower-casing the
// first in the answer wins.
Colors colour_map(const Today& today) {
  Colors out;
  for (const auto& [name, colour] : today.label_colors) out.emplace(labels::lower(name), colour);
  return out;
}

// Cuts the listed marks from both ends, so "#work)," becomes "#work"; marks inside the word stay.
std::string trimmed(std::string_view word) {
  const std::string_view cut = ".,;:!?)";
  while (!word.empty() && cut.find(word.front()) != cut.npos) word.remove_prefix(1);
  while (!word.empty() && cut.find(word.back()) != cut.npos) word.remove_suffix(1);
  return std::string(word);
}

std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += with;
    out += p;
  }
  return out;
}

std::string header_date(Time at, Family family) {
  const std::string day = day_text(at);
  if (family != Family::Small) return l10n::date(day, l10n::DateStyle::Full);
  // The short form without its month: weekday and day number.
  std::string s = l10n::date(day, l10n::DateStyle::Short);
  // Everything from the last space on is dropped, which relies on the short form ending in the
  // month. A text without a space is kept whole.
  if (auto cut = s.rfind(' '); cut != std::string::npos) s.erase(cut);
  return s;
}

ordered_json cane(std::size_t done, std::size_t total, bool bare) {
  const std::size_t n = std::min<std::size_t>(total, 20);
  // Rounds down, so the cane is full only when every task is done: 13 of 25 tasks give 13 * 20 /
  // 25 = 10 segments. The zero test keeps an empty day from dividing by zero.
  const std::size_t grown = total == 0 ? 0 : done * n / total;
  return {{"segments", n}, {"grown", grown}, {"bare", bare}};
}

ordered_json row(const Goal& g, const Today& today, const Colors& colors, const Look& look) {
  const std::string text = visible_text(g);
  ordered_json r;
  // The index keeps two tasks with the same text apart.
  r["id"] = std::to_string(g.index) + " " + g.text;
  r["index"] = g.index;
  r["text"] = text;
  r["done"] = g.done;
  // Depths 0, 1 and 2 give 0, 12 and 24; anything deeper stays at 24 and a negative depth counts
  // as 0.
  r["indent"] = 12 * std::clamp<std::int64_t>(g.depth, 0, 2);
  // The button carries the state it asks for, not a request to flip, so pressing it twice from the
  // same view asks for the same thing.
  r["check"] = {{"image", g.done ? "checkmark.square.fill" : "square"},
                {"toggle", {{"date", today.date}, {"index", g.index}, {"text", g.text}, {"done", !g.done}}}};
  // The visible text may leave the labels out, so the spoken sentence names them, all of them,
  // although only the first three get a dot.
  std::string said = text;
  if (g.labels.size() == 1) said = l10n::fill("{task}, label {labels}", {{"task", text}, {"labels", g.labels[0]}});
  if (g.labels.size() > 1) said = l10n::fill("{task}, labels {labels}", {{"task", text}, {"labels", joined(g.labels, ", ")}});
  r["accessibility"] = said;
  r["value"] = g.done ? l10n::fill("Done") : l10n::fill("To do");
  ordered_json dots = ordered_json::array();
  for (std::size_t i = 0; i < g.labels.size() && i < 3; ++i) {
    auto at = colors.find(labels::lower(g.labels[i]));
    const std::optional<std::string> colour = at == colors.end() ? std::nullopt : std::optional(at->second);
    dots.push_back({{"label", g.labels[i]}, {"color", hex_of(label_color(colour, look.dark))}});
  }
  r["dots"] = std::move(dots);
  r["dots_opacity"] = g.done ? 0.6 : 1.0;
  const bool tools = look.family != Family::Small;
  const bool timing = tools && today.tracking && !g.done;
  // The start is moved back by the time already tracked, so a clock counting up from it shows the
  // total: running since 1000 with 300 tracked gives 700, and at 1060 the clock stands at 360.
  // INT64_MIN has no positive counterpart, so it is replaced before the sign is turned.
  r["timer"] = timing && g.running ? ordered_json({{"from", add_saturated(*g.running, g.tracked == INT64_MIN ? INT64_MAX : -g.tracked)}})
                                   : ordered_json(nullptr);
  if (timing)
    r["timing"] = {{"image", g.running ? "stop.fill" : "play.fill"},
                   {"track", {{"date", today.date}, {"index", g.index}, {"text", g.text}, {"start", !g.running}}},
                   {"accessibility", g.running ? l10n::fill("Stop timing {task}", {{"task", g.text}})
                                               : l10n::fill("Start timing {task}", {{"task", g.text}})}};
  else
    r["timing"] = nullptr;
  if (tools)
    r["remove"] = {{"remove", {{"date", today.date}, {"index", g.index}, {"text", g.text}}},
                   {"accessibility", l10n::fill("Remove {task}", {{"task", g.text}})}};
  else
    r["remove"] = nullptr;
  return r;
}

// The rows, the more-line and the undo row of a loaded day.
void task_list(ordered_json& v, const Entry& entry, const Look& look) {
  // The caller must have checked that a day is loaded.
  const Today& today = *entry.today;
  // Two passes keep the day's order within the open and the finished tasks. The pointers lead into
  // the entry, which outlives this list.
  std::vector<const Goal*> order;
  for (const Goal& g : today.tasks)
    if (!g.done) order.push_back(&g);
  for (const Goal& g : today.tasks)
    if (g.done) order.push_back(&g);
  // The offer ends at the exact second: removed at 100 with 10 undo seconds, it shows at 109 and
  // is gone at 110.
  const bool undo = today.removed && static_cast<Time>(add_saturated(today.removed->at, today.undo_seconds)) > entry.date;
  const std::size_t limit = (look.family == Family::Large ? 12 : 5) - (look.bare ? 1 : 0);
  const std::size_t free = limit - (undo ? 1 : 0);
  // When not everything fits, the more-line needs a place of its own: 8 tasks in 5 places give 4
  // rows and "4 more", while 5 tasks all show. `free` is at least 5 - 1 - 1 = 3, so the
  // subtraction cannot wrap.
  const std::size_t shown = order.size() <= free ? order.size() : free - 1;
  const Colors colors = colour_map(today);
  ordered_json rows = ordered_json::array();
  for (std::size_t i = 0; i < shown; ++i) rows.push_back(row(*order[i], today, colors, look));
  v["hungry"] = order.empty() ? ordered_json(l10n::fill("Your panda is hungry. Click to add today's first task."))
                              : ordered_json(nullptr);
  v["rows"] = std::move(rows);
  v["more"] = shown < order.size() ? ordered_json(l10n::fill("{n} more", {{"n", order.size() - shown}}))
                                   : ordered_json(nullptr);
  if (undo)
    v["undo"] = {{"text", l10n::fill("Removed “{task}”", {{"task", today.removed->text}})},
                 {"button", l10n::fill("Undo")},
                 {"id", today.removed->id},
                 {"accessibility", l10n::fill("Undo removing {task}", {{"task", today.removed->text}})}};
  else
    v["undo"] = nullptr;
}

}  // namespace

std::string visible_text(const Goal& goal) {
  if (goal.labels.empty()) return goal.text;
  std::set<std::string> hidden;
  for (const auto& l : goal.labels) hidden.insert("#" + labels::lower(l));
  std::vector<std::string> kept;
  std::size_t start = 0;
  const std::string& t = goal.text;
  // Start may equal the size after a trailing space; that gives one empty word, which is skipped,
  // and then the loop ends.
  while (start <= t.size()) {
    std::size_t end = t.find(' ', start);
    if (end == std::string::npos) end = t.size();
    const std::string word = t.substr(start, end - start);
    // Compared in lower case and trimmed, but kept as typed: with the label "work", "Call #Work,
    // today" becomes "Call today". Empty words are dropped, so runs of spaces shrink to one.
    if (!word.empty() && !hidden.contains(trimmed(labels::lower(word)))) kept.push_back(word);
    start = end + 1;
  }
  return kept.empty() ? goal.text : joined(kept, " ");
}

std::string_view panda_eyes(std::size_t done, std::size_t total) {
  // Must come first, since 0 of 0 would otherwise pass as all done.
  if (total == 0) return "sag";
  return done == total ? "arch" : "open";
}

ordered_json goals_view(const Entry& entry, const Look& look) {
  std::size_t done = 0, total = 0;
  if (entry.today) {
    total = entry.today->tasks.size();
    for (const Goal& g : entry.today->tasks) done += g.done ? 1 : 0;
  }
  ordered_json v;
  v["kind"] = "goals";
  v["widget"] = {{"name", l10n::fill("Today's Tasks")},
                 {"description", l10n::fill("Check off today's tasks. Finished ones drop to the bottom and grow your bamboo.")}};
  v["family"] = name_of(look.family);
  v["bare"] = look.bare;
  v["dark"] = look.dark;
  v["tint"] = hex_of(tint(look.dark));
  ordered_json header;
  header["eyes"] = panda_eyes(done, total);
  header["date"] = header_date(entry.date, look.family);
  // A loaded day without tasks shows no count rather than "0/0".
  const bool counted = entry.today && total > 0;
  header["count"] = counted ? ordered_json(std::to_string(done) + "/" + std::to_string(total)) : ordered_json(nullptr);
  header["count_accessibility"] =
      counted ? ordered_json(l10n::fill("{done} of {n} done", {{"done", done}, {"n", total}})) : ordered_json(nullptr);
  header["add"] = look.family == Family::Small
                      ? ordered_json(nullptr)
                      : ordered_json({{"url", "corvane://add"}, {"image", "plus"}, {"accessibility", l10n::fill("Add a task")}});
  v["header"] = std::move(header);
  v["hint"] = entry.today ? ordered_json(nullptr) : ordered_json(l10n::fill("Open Corvane to load today's tasks."));
  if (entry.today) task_list(v, entry, look);
  // The bare look gets this cane in addition to "ground", which depends only on there being a
  // task.
  v["cane"] = look.bare && counted ? cane(done, total, true) : ordered_json(nullptr);
  v["ground"] = total >= 1 ? cane(done, total, false) : ordered_json(nullptr);
  // The small header has no add button, so a tap on the widget does its work.
  v["tap"] = look.family == Family::Small ? ordered_json("corvane://add") : ordered_json(nullptr);
  return v;
}

}  // namespace ext
