// The day as `list` and every day-changing subcommand print it, the label
// filter of `list`, search hits and kept versions.
#include <algorithm>

#include "cli/print.h"
#include "cli/text.h"
#include "core/rules/labels.h"
#include "core/rules/place.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/lists.h"

namespace cli {
namespace {

// Builds the parts that add_task joins inside the parentheses, in a fixed order. An empty result
// leaves the parentheses out. The caller passes `now` in, so all tasks of one printed day are
// measured against the same moment.
std::vector<std::string> details(const md::Task& task, std::int64_t now) {
  std::vector<std::string> items;
  // Both values are needed for this part. The start counts minutes from midnight: 570 gives 570 /
  // 60 = 9 and 570 % 60 = 30, so "09:30". The % 24 wraps a start past midnight, so 1500 becomes
  // "01:00".
  if (task.start && task.minutes) {
    const std::int64_t start = *task.start;
    items.push_back("at " + two_digits((start / 60) % 24) + ":" + two_digits(start % 60) + " for " +
                    std::to_string(*task.minutes) + " min");
  }
  if (task.added_at) items.push_back("added " + store::format_time(*task.added_at));
  if (task.done_at) items.push_back("finished " + store::format_time(*task.done_at));
  // A finished task keeps its reminder time in the data, but the row leaves it out.
  if (task.remind_at && !task.done) items.push_back("reminder " + store::format_time(*task.remind_at));
  // Seconds are summed before the division: 600 tracked earlier plus a clock started 300 seconds
  // ago gives 900 / 60 = 15 min. The running case comes first so that a task with nothing tracked
  // yet still shows that it is being timed.
  if (task.running)
    items.push_back("tracked " + std::to_string((task.tracked + now - *task.running) / 60) + " min, running");
  else if (task.tracked >= 1)
    items.push_back("tracked " + std::to_string(task.tracked / 60) + " min");
  if (task.muted) items.push_back("muted");
  return items;
}

// An empty note adds nothing. A line feed at the very end closes the last line and opens no new
// one, so "a\nb\n" gives two rows, while the blank line inside "a\n\nb" keeps its own row.
void add_note(std::string& out, const std::string& note) {
  std::size_t at = 0;
  while (at < note.size()) {
    std::size_t end = note.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = note.size();
    std::string_view line(note.data() + at, end - at);
    // Only a carriage return that belongs to a CR LF pair is dropped; one at the end of a last
    // line without a line feed stays.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    out += "     | ";
    out += line;
    out += '\n';
    at = end + 1;
  }
}

void add_task(std::string& out, const md::Task& task, std::int64_t now) {
  // The number comes from the task's own index, not from its position in the vector, so a day
  // thinned by filter_labels still shows the numbers of the full day.
  out += pad_left(std::to_string(task.index + 1), 3) + ". ";
  out += std::string(task.depth * 2, ' ');
  out += task.done ? "[x] " : "[ ] ";
  out += task.text;
  const auto items = details(task, now);
  if (!items.empty()) {
    out += "  (";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    out += ")";
  }
  out += '\n';
  for (const links::Link& link : task.links) out += "     " + link.name + ": " + link.url + '\n';
  // The map link: the place's own app first, as the pages show it.
  if (task.place && !task.maps.empty() && !task.maps.front().url.empty()) {
    std::string line = task.place->line();
    // A place can have a map link without a printable line; the fixed words keep the row readable.
    if (line.empty()) line = "map link";
    out += "     Place: " + line + " (" + task.maps.front().url + ")\n";
  }
  add_note(out, task.note);
}

}  // namespace

// Whole minutes, rounded down: 5399 seconds is 1 h and 5399 / 60 - 60 = 29 min, 5400 is 1 h 30
// min.
std::string duration(std::int64_t seconds) {
  const std::int64_t h = seconds / 3600;
  const std::int64_t mm = seconds / 60 - 60 * h;
  return std::to_string(h) + " h " + two_digits(mm) + " min";
}

std::string print_day(const store::Day& day) {
  std::string out = day.date + '\n';
  if (day.tasks.empty()) return out + "  No tasks.\n";
  const std::int64_t now = store::now();
  for (const md::Task& task : day.tasks) add_task(out, task, now);
  return out;
}

Result<store::Day> filter_labels(store::Day day, const std::vector<std::string>& names) {
  if (names.empty()) return day;
  std::vector<std::string> wanted;
  // All names are checked before a task is dropped, and the first refused name ends the call with
  // its error.
  for (const std::string& name : names) {
    auto checked = labels::check(name);
    if (!checked) return checked.error();
    wanted.push_back(labels::lower(*checked));
  }
  // One matching label is enough to keep a task. Both sides go through labels::lower, so letter
  // case makes no difference.
  std::erase_if(day.tasks, [&](const md::Task& task) {
    return std::none_of(task.labels.begin(), task.labels.end(), [&](const std::string& label) {
      return std::find(wanted.begin(), wanted.end(), labels::lower(label)) != wanted.end();
    });
  });
  return day;
}

std::string print_hits(const std::vector<store::Hit>& hits) {
  std::string out;
  for (const store::Hit& hit : hits) out += hit.date + "  " + hit.line + '\n';
  return out;
}

std::string print_revisions(const std::vector<store::Revision>& kept) {
  std::string out;
  for (const store::Revision& r : kept) out += pad_left(std::to_string(r.rev), 5) + ". " + store::format_time(r.at) + '\n';
  return out;
}

}  // namespace cli
