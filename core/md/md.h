// The day page: one Markdown text per calendar day whose checkbox list
// items are the day's tasks. This reads a page into its tasks (with the byte
// positions that the page edits and the HTML rendering work from), finds a
// task that a caller names by index and text, finds a task's parent, counts
// headings, and renders a page or a note to HTML that is safe to insert into
// the app's pages.
//
// Pages are CommonMark with tables, strikethrough and task lists, read by
// the event layer in md_events.h. Every position is a byte offset into the
// page as given. Every function is pure and keeps nothing between calls; any
// thread may call them. A page is parsed afresh on each call, so a caller
// that needs several answers about one page calls md::tasks (or md::scan)
// once and passes the list to md::locate and md::parent, and one that needs
// both the tasks and the HTML calls md::read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/rules/labels.h"
#include "core/rules/links.h"
#include "core/rules/place.h"

namespace md {

// One task line of a day page. The page gives `index`, `text`, `done`,
// `depth`, `source`, `labels` and the four positions; the store fills the
// rest from its task rows.
struct Task {
  std::size_t index = 0;  // position among the page's tasks, from 0
  std::string text;       // plain text of the first paragraph, markup taken away, trimmed
  bool done = false;      // "[x]" or "[X]"
  std::size_t depth = 0;  // enclosing list items that are tasks themselves
  std::optional<std::int64_t> added_at;   // Unix seconds
  std::optional<std::int64_t> done_at;    // Unix seconds
  std::optional<std::int64_t> remind_at;  // Unix seconds
  std::optional<std::int64_t> start;      // planned start, minutes after midnight
  std::optional<std::int64_t> minutes;    // planned length
  std::string source;  // the task's own Markdown after the checkbox, trimmed
  std::string note;
  std::optional<std::string> note_html;  // md::render of a non-empty note
  std::string link;
  std::vector<links::Link> links;
  std::optional<place::Place> place;
  std::vector<links::Link> maps;
  bool muted = false;
  std::vector<std::string> labels;  // "#" labels of its text, each once, first spelling
  std::int64_t tracked = 0;         // seconds of finished tracking
  std::optional<std::int64_t> running;  // start of a running tracking stretch
  std::optional<std::int64_t> routine;  // id of the routine that handed it out

  // Positions, never sent to the pages.
  // marker_at: the "[" of the checkbox; the box is page[marker_at, +3).
  // text_end: where the task's own text ends: after the last text, code,
  //   raw HTML or closing markup ("**", a link's ")") of its first
  //   paragraph, never before marker_at + 3 and never past item_end; the
  //   line ending is not part of it.
  // item_start, item_end: the task's whole list item, from its bullet to
  //   just after the line ending of its last line that holds content
  //   (nested lists and continuation lines included, trailing blank lines
  //   not).
  std::size_t marker_at = 0;
  std::size_t text_end = 0;
  std::size_t item_start = 0;
  std::size_t item_end = 0;

  bool operator==(const Task&) const = default;
};

// One list item: the task it holds (none for a plain item) and its range
// (as a task's item_start and item_end).
struct Item {
  std::optional<std::size_t> task;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Item&) const = default;
};

// One list, in the order the lists start; `end` is after the line ending of
// its last item's last line.
struct List {
  std::vector<Item> items;
  std::size_t start = 0;
  std::size_t end = 0;
  bool numbered = false;
  bool operator==(const List&) const = default;
};

// Everything one reading of a page gives.
struct Scan {
  std::vector<Task> tasks;
  std::vector<List> lists;
  std::vector<labels::Spot> spots;  // empty when the page holds no "#"
};

// Reads the page once. Never fails.
Scan scan(std::string_view page);

// The tasks of md::scan. A page without lists has none.
std::vector<Task> tasks(std::string_view page);

// Which done state md::locate asks for.
enum class Want { Open, Done, Any };

// The index of the task the caller means: among the tasks whose text equals
// `text` byte for byte (and whose done state matches unless `want` is Any),
// the one whose index is nearest to `index`, the lower on a tie; none when
// no task qualifies.
std::optional<std::size_t> locate(const std::vector<Task>& tasks, std::size_t index,
                                  std::string_view text, Want want);

// The index of the task that task `index` hangs under (one level up, its
// item containing the task's checkbox); none for a top-level task or an
// index out of range.
std::optional<std::size_t> parent(const std::vector<Task>& tasks, std::size_t index);

// The number of headings (ATX and setext) in the page.
std::size_t headings(std::string_view page);

// md::scan and md::headings of a page from one parse, for a caller that
// needs both.
struct Counted {
  Scan scan;
  std::size_t headings = 0;
};
Counted scan_counted(std::string_view page);

// The HTML of a page or a note: the standard rendering with each checkbox as
// an <input> carrying the task's index and text, each label as a <span>,
// links and images limited to safe addresses and raw HTML shown as text.
std::string render(std::string_view page);

// A page's md::scan and md::render together.
struct Page {
  Scan scan;
  std::string html;
};

// Reads and renders the page from one parse, for a caller that needs both.
Page read(std::string_view page);

// True when the address, trimmed and with ASCII letters lower-cased, starts
// with "http://", "https://", "mailto:" or "obsidian://".
bool safe_link(std::string_view address);

// "&" -> "&amp;", '"' -> "&quot;", "<" -> "&lt;", ">" -> "&gt;".
std::string escape(std::string_view text);

// JSON form of a task: the task item of the day view, keys in this order:
// "index", "text", "done", "depth", "added_at", "done_at", "remind_at",
// "start", "minutes", "source", "note", "note_html", "link", "links",
// "place", "maps", "muted", "labels", "tracked", "running", "routine".
// Missing optional values are null; the positions are not sent. Use it with
// nlohmann::ordered_json to keep the order.
void to_json(nlohmann::json& j, const Task& t);
void to_json(nlohmann::ordered_json& j, const Task& t);

}  // namespace md
