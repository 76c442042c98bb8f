/*
 * Asks the core for today and for the following day, and builds each widget's timeline from both
 * answers. Today comes first because the preview entry is built on it, so without a Today there is
 * no preview either. One `now` serves the preview and the timeline.
 */
#include "ext/load.h"

#include <memory>

#include "core/ffi/ffi.h"

namespace ext {
namespace {

using Owned = std::unique_ptr<char, decltype(&corvane_free)>;

}  // namespace

std::optional<Today> load_today(const std::optional<std::string>& db) {
  if (!db) return std::nullopt;
  Owned text(corvane_today(db->c_str()), &corvane_free);
  if (!text) return std::nullopt;
  return decode_today(text.get());
}

std::optional<Entry> load_preview(const std::optional<std::string>& db, Time now, const std::optional<Today>& today) {
  if (!db || !today) return std::nullopt;
  // At 10:00 on 15 June this names 16 June, the day that the next midnight opens.
  const std::string date = day_text(next_midnight(now));
  Owned text(corvane_preview(db->c_str(), date.c_str()), &corvane_free);
  if (!text) return std::nullopt;
  auto preview = decode_preview(text.get());
  if (!preview) return std::nullopt;
  return preview_entry(now, *today, *preview);
}

Timeline load_focus_timeline(const std::optional<std::string>& db, Time now) {
  auto today = load_today(db);
  auto preview = load_preview(db, now, today);
  return focus_timeline(now, today, preview);
}

Timeline load_goals_timeline(const std::optional<std::string>& db, Time now) {
  auto today = load_today(db);
  auto preview = load_preview(db, now, today);
  return goals_timeline(now, today, preview);
}

}  // namespace ext
