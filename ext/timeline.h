// The timelines of the two widgets: which entries a widget is handed and
// when it asks again, and the two rules that turn a focus session into what
// an entry shows (the visible session and the growth stage). Pure: the
// loaded Today and the preview entry come in as values.
#pragma once

#include <optional>
#include <vector>

#include "ext/today.h"

namespace ext {

struct Timeline {
  std::vector<Entry> entries;
  Time reload = 0;  // when the widget asks for a new timeline
  friend bool operator==(const Timeline&, const Timeline&) = default;
};

// The entry's session, unless there is none or it ran out (a session on a
// break stays whatever its end).
const Session* visible_session(const Entry& entry);

// 0 to 14: how far the cane has grown at the entry's date (at the start of
// the break for a session on a break). A session whose growth span is empty
// or runs backwards is full grown.
int growth_stage(const Entry& entry);

// The moment stage `i` (1 to 14) is reached; none without a growth span.
std::optional<Time> stage_time(const Session& session, int i);

// Focus: now, the stage times or the break end still to come, the preview.
Timeline focus_timeline(Time now, const std::optional<Today>& today, const std::optional<Entry>& preview);
// Today's tasks: now, the end of the undo window, the preview.
Timeline goals_timeline(Time now, const std::optional<Today>& today, const std::optional<Entry>& preview);

// What the widget gallery shows before anything is loaded. The sample
// tasks of the task widget are in the process language.
Entry focus_placeholder(Time now);
Entry goals_placeholder(Time now);

}  // namespace ext
