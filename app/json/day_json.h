// The JSON the pages receive for a day and its tasks, and for the small
// records of the lists around a day. Each writer appends one value to the
// writer's text: an object's keys in the order the pages rely on, every key
// present, an absent value as null, an empty list as [].
#pragma once

#include <optional>
#include <vector>

#include "app/json/writer.h"

struct QuickParse;
namespace links {
struct Link;
}
namespace md {
struct Task;
}
namespace labels {
struct Label;
}
namespace store {
struct Day;
struct DayTasks;
struct Hit;
struct Revision;
struct CalendarDay;
struct Upcoming;
struct DayCount;
struct RemovedTask;
struct RemovedCount;
struct TrackingView;
struct Stretch;
}  // namespace store

namespace app::json {

void write(Writer& w, const store::Day& day);
void write(Writer& w, const md::Task& task);
void write(Writer& w, const links::Link& link);
void write(Writer& w, const store::DayTasks& day);
void write(Writer& w, const store::Hit& hit);
void write(Writer& w, const store::Revision& revision);
void write(Writer& w, const store::CalendarDay& day);
void write(Writer& w, const store::Upcoming& planned);
void write(Writer& w, const store::DayCount& count);
void write(Writer& w, const store::RemovedTask& task);
void write(Writer& w, const store::RemovedCount& count);
void write(Writer& w, const QuickParse& parse);
void write(Writer& w, const store::TrackingView& clock);
void write(Writer& w, const store::Stretch& stretch);
void write(Writer& w, const labels::Label& label);

// A list of records, [] when empty.
template <class T>
void write(Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write(w, item);
  w.end_array();
}

// A record or null.
template <class T>
void write(Writer& w, const std::optional<T>& value) {
  if (value)
    write(w, *value);
  else
    w.null();
}

}  // namespace app::json
