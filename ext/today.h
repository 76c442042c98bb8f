// What the widgets know of the plan: the values decoded from the core's
// today and preview answers, the timeline entry, local calendar helpers and
// the colour of a label. Everything here is a pure function of its
// arguments and the process's time zone; nothing opens the database (the
// loaders in load.h call the core for that). Any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ext {

// A moment as Unix seconds; stage times carry a fraction.
using Time = double;

// One task line of the day.
struct Goal {
  std::int64_t index = 0;
  std::string text;
  bool done = false;
  std::int64_t depth = 0;
  std::int64_t tracked = 0;
  std::optional<std::int64_t> running;  // start of the stretch timed now
  std::vector<std::string> labels;      // names without the "#"
  friend bool operator==(const Goal&, const Goal&) = default;
};

// The running focus session; times are Unix seconds.
struct Session {
  std::int64_t id = 0;
  std::string text;
  std::int64_t started = 0;
  std::int64_t ends = 0;
  bool open = false;
  std::int64_t grown = 0;  // the end of the growth span
  std::optional<std::int64_t> paused;
  std::optional<std::int64_t> break_ends;
  friend bool operator==(const Session&, const Session&) = default;
};

// The task removed from the day a moment ago.
struct Removed {
  std::int64_t id = 0;
  std::string text;
  std::int64_t at = 0;
  friend bool operator==(const Removed&, const Removed&) = default;
};

// The day as the widgets see it. Label colours keep the answer's order.
struct Today {
  std::string date;
  std::vector<Goal> tasks;
  bool tracking = true;
  std::optional<Removed> removed;
  std::int64_t undo_seconds = 0;
  std::optional<Session> focus;
  std::vector<std::pair<std::string, std::string>> label_colors;
  friend bool operator==(const Today&, const Today&) = default;
};

// The next day as the hand-out will leave it.
struct Preview {
  std::string date;
  std::vector<Goal> tasks;
};

// One timeline entry: shown from `date` on; no Today when loading failed.
struct Entry {
  Time date = 0;
  std::optional<Today> today;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The answers of corvane_today and corvane_preview, or none when a required
// member is missing or of another type (unknown members are ignored; an
// optional one may be null). Texts that are huge or nest deeply are not
// answers of the core and are refused before parsing.
std::optional<Today> decode_today(std::string_view text);
std::optional<Preview> decode_preview(std::string_view text);

// The first moment at or after local wall time `hms` (seconds into the day)
// of the date `days` days after the local date of `t`: where the wall time
// occurs twice, the first; where a clock change skips it, the first moment
// after the skip.
Time local_moment(Time t, int days, int hms);
// The start of the next local day after `t`.
Time next_midnight(Time t);
// The next moment after `now` whose local time is 00:00:05.
Time next_day_turn(Time now);
// The local date of `t`, "YYYY-MM-DD".
std::string day_text(Time t);

// The entry that shows the next day from its midnight: the preview's date
// and tasks with today's tracking switch, focus session and label colours,
// nothing removed and no undo window.
Entry preview_entry(Time now, const Today& today, const Preview& preview);

// Entries before the preview's date stay; the preview follows; later
// entries keep their date but carry the preview's Today; an entry dated at
// the preview's date exactly is dropped.
std::vector<Entry> merge_preview(std::vector<Entry> entries, const std::optional<Entry>& preview);

// `at` + `seconds` held at the ends of the 64-bit range instead of wrapping.
std::int64_t add_saturated(std::int64_t at, std::int64_t seconds);

struct Rgb {
  double r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour of a label: "#rrggbb" lightened or darkened until it stands
// out against the widget's background (contrast 3), a named colour as the
// palette has it, anything else grey.
Rgb label_color(const std::optional<std::string>& color, bool dark);

}  // namespace ext
