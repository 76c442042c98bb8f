// The printers: the text each subcommand prints for the result of its
// store operation (print_line adds the final line feed). The MCP tools
// return the same texts. Printed texts are English and never translated;
// a printer that reads the store returns the store's error unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"

namespace store {
class Store;
struct Day;
struct Hit;
struct Revision;
}  // namespace store
namespace labels {
struct Label;
}
namespace corvane::sync {
struct SyncStatus;
}
namespace connect {
struct Client;
struct Dirs;
}  // namespace connect

namespace cli {

// "h h mm min" for a count of seconds.
std::string duration(std::int64_t seconds);

// The day's date, then one row per task with its details, links, place
// and note lines.
std::string print_day(const store::Day& day);
// The day with only the tasks that carry one of the labels (all of them
// without names); a name the label rules refuse is that error.
Result<store::Day> filter_labels(store::Day day, const std::vector<std::string>& names);
std::string print_hits(const std::vector<store::Hit>& hits);
std::string print_revisions(const std::vector<store::Revision>& kept);

std::string print_labels(const std::vector<labels::Label>& list);
Result<std::string> print_removed(store::Store& store, std::string_view from, std::string_view to);
Result<std::string> print_unfinished(store::Store& store, std::string_view from, std::string_view to,
                                     const std::vector<std::string>& names);
// The text print_unfinished gives without labels, handed to `put` in pieces
// as the days are read; false, nothing handed on, when nothing is
// unfinished.
Result<bool> put_unfinished(store::Store& store, std::string_view from, std::string_view to,
                            const std::function<Status(std::string_view)>& put);
// One day of a list over many days, as a printer hands it on: the day's
// date, its printed lines, and how many entries (tasks) they hold.
using DayLines = std::function<void(std::string_view date, std::string_view lines, std::size_t entries)>;
// The days of print_unfinished's text, one at a time and in its order;
// false, nothing handed on, when nothing is unfinished.
Result<bool> each_unfinished_day(store::Store& store, std::string_view from, std::string_view to,
                                 const std::vector<std::string>& names, const DayLines& day);
Result<std::string> print_routines(store::Store& store);
// Each AI app with its state: "connected", "not connected" or "not
// installed".
std::string print_clients(std::span<const connect::Client> clients, const connect::Dirs& dirs);

Result<std::string> print_focus(store::Store& store);
// Whether sync is on, where, when it last ran, what waits and the devices;
// ends with a line feed.
std::string print_sync(const corvane::sync::SyncStatus& status);
Result<std::string> print_tracking(store::Store& store);
Result<std::string> print_tracked(store::Store& store, std::string_view from, std::string_view to);
Result<std::string> print_progress(store::Store& store, std::string_view from, std::string_view to);
// print_progress's text down to its days, which go to `day` one at a time
// (one entry each).
Result<std::string> progress_days(store::Store& store, std::string_view from, std::string_view to,
                                  const DayLines& day);

// Changes what is given of a routine (text, rule as JSON, reminder time
// with "" clearing it, minutes) and keeps the rest; prints nothing.
Status edit_routine(store::Store& store, std::int64_t id, const std::optional<std::string>& text,
                    const std::optional<nlohmann::json>& rule, const std::optional<std::string>& at,
                    std::optional<std::int64_t> minutes);

}  // namespace cli
