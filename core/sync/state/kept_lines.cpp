// The lines a capture kept of a day it left in step, taken up by the next
// capture of the day.
#include <algorithm>
#include <atomic>

#include "core/sync/state/day_lines.h"
#include "core/sync/state/day_regs.h"

namespace corvane::sync::state {
namespace {

std::atomic<bool> check_kept{false};
// Nothing here resets the counters, so what one step added is the difference between two readings.
std::atomic<int> kept_used{0}, kept_disagreements{0};
std::atomic<bool> check_shortcuts{false};
std::atomic<int> shortcuts_checked{0}, shortcut_disagreements{0};

bool same_parent(const Parent& a, const Parent& b) { return a.uid == b.uid && a.depth == b.depth; }

// Whether a rebuild of the day in a cache of its own answers as the kept
// lines do: the same lines, and the same units, parents and days wherever
// both know them.
store::Result<bool> rebuild_agrees(store::Connection& db, std::string_view day, const KeptLines& kept) {
  // The rebuild gets its own cache, so it can't be answered from the caller's entries and leaves
  // them untouched.
  LineCache fresh(db);
  bool plain = false;
  auto lines = day_lines(fresh, day, nullptr, &plain);
  if (!lines) return lines.error();
  // Lines and the plain flag must match exactly. The maps below are compared only where both hold
  // the uid, so an entry known to one side alone is no disagreement.
  if (*lines != kept.lines || plain != kept.plain) return false;
  for (const auto& [uid, unit] : fresh.units)
    if (auto k = kept.units.find(uid); k != kept.units.end() && k->second != unit) return false;
  for (const auto& [uid, parent] : fresh.parents)
    if (auto k = kept.parents.find(uid); k != kept.parents.end() && !same_parent(k->second, parent)) return false;
  for (const auto& [uid, shown] : fresh.days)
    if (auto k = kept.days.find(uid); k != kept.days.end() && k->second != shown) return false;
  return true;
}

}  // namespace

// Returns the day's lines from what was kept and fills `cache` with the answers that go with them.
// An empty answer means that nothing was kept or the check disagreed; `cache` and `plain` are then
// left as they were. The kept object is emptied by moves and swaps along the way, so its contents
// can't be used afterwards.
store::Result<std::optional<std::vector<Line>>> kept_day_lines(LineCache& cache, std::string_view day, bool* plain) {
  using Answer = std::optional<std::vector<Line>>;
  auto regs = remembered_day_regs(cache.db, day);
  if (!regs) return regs.error();
  std::shared_ptr<KeptLines> kept = take_kept_lines(cache.db, day);
  if (!kept) return Answer();
  // Counted before the check, so kept lines that are then turned down are in this count too.
  ++kept_used;
  if (check_kept) {
    auto agrees = rebuild_agrees(cache.db, day, *kept);
    if (!agrees) return agrees.error();
    if (!*agrees) {
      ++kept_disagreements;
      return Answer();
    }
  }
  // A fresh cache takes the kept answers whole.
  auto take = [](auto& into, auto& from) {
    // A merge leaves entries already in the cache as they are: where both sides have a uid, the
    // cache's own answer stays.
    if (into.empty()) into.swap(from);
    else into.merge(from);
  };
  take(cache.units, kept->units);
  take(cache.parents, kept->parents);
  take(cache.days, kept->days);
  const auto& units = (*regs)->units;
  std::vector<std::string> uids;
  // The four-iterator form also fails on a difference in length. Either branch ends with the uids
  // of the day's units in their order; a match merely lets the kept vector be moved instead of
  // copying each name.
  if (std::equal(kept->homed.begin(), kept->homed.end(), units.begin(), units.end(),
                 [](const std::string& a, const auto& u) { return a == u.first; })) {
    uids = std::move(kept->homed);
  } else {
    uids.reserve(units.size());
    for (const auto& [uid, _] : units) uids.push_back(uid);
  }
  // The kept map is moved in whole only when the cache has none yet and it still equals the
  // registers'. Otherwise children are appended, since a list under the same uid may already hold
  // others.
  if (cache.below.empty() && kept->below == (*regs)->below) {
    cache.below = std::move(kept->below);
  } else {
    for (const auto& [under, kids] : (*regs)->below) {
      auto& list = cache.below[under];
      list.insert(list.end(), kids.begin(), kids.end());
    }
  }
  // This moves the registers away, so it has to come after the uids and `below` have been read
  // from them; `units` must not be used past this point.
  if (cache.keep_texts) cache.day_texts[std::string(day)] = std::move(*regs);
  cache.homed[std::string(day)] = std::move(uids);
  if (plain) *plain = kept->plain;
  return Answer(std::move(kept->lines));
}

void check_kept_lines_for_testing(bool on) { check_kept = on; }

KeptCounts kept_counts_for_testing() { return {kept_used.load(), kept_disagreements.load()}; }

void check_shortcuts_for_testing(bool on) { check_shortcuts = on; }

ShortcutCounts shortcut_counts_for_testing() { return {shortcuts_checked.load(), shortcut_disagreements.load()}; }

// Relaxed order is enough because the flag guards no other data; a thread may merely see a change
// a little later.
bool checking_shortcuts() { return check_shortcuts.load(std::memory_order_relaxed); }

// A disagreement raises both counts: three notes, one of them false, add 3 and 1.
void note_shortcut(bool agreed) {
  ++shortcuts_checked;
  if (!agreed) ++shortcut_disagreements;
}

}  // namespace corvane::sync::state
