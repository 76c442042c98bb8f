// The widgets' loaders: today and the next day's preview through the core's
// C interface, decoded. They never report why: no database path, a NULL
// answer or one that does not decode all give none, and every answer is
// handed back to corvane_free exactly once.
#pragma once

#include <optional>
#include <string>

#include "ext/timeline.h"
#include "ext/today.h"

namespace ext {

// corvane_today hands out today's due routine tasks first, so loading
// today may write.
std::optional<Today> load_today(const std::optional<std::string>& db);
// The entry dated at the next local midnight after `now`, read without
// writing; none without a Today.
std::optional<Entry> load_preview(const std::optional<std::string>& db, Time now, const std::optional<Today>& today);

// A widget's whole timeline from the database at `now`.
Timeline load_focus_timeline(const std::optional<std::string>& db, Time now);
Timeline load_goals_timeline(const std::optional<std::string>& db, Time now);

}  // namespace ext
