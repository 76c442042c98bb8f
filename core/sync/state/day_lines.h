// Day lines from registers: every line of a day page, plain or task, is a
// handful of line registers (kind 'l' or 't': "at", "p", "o", "s", "in",
// "gone", "done", "drop"). This reads them back into page lines: where each
// line stands (its day, the task line it hangs under, its order among its
// siblings), what concurrent edits left inconsistent (a parent that is
// gone, two lines nested under each other, nesting too deep, a task line
// the page no longer reads as a task), and the ordered lines of one day.
//
// A LineCache belongs to one pass inside one transaction; it remembers
// every answer and never forgets, so a pass that writes registers and then
// reads lines again takes a new one. Everything runs on the caller's
// connection and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/md/md.h"
#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/day_regs.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// The merged view of one line's registers.
struct Unit {
  std::string day;    // from "at"
  std::string under;  // the uid of the line it is nested under; "" at the top
  std::string order;  // its order key
  std::string indent;  // "in": leading spaces and tabs, "X" after them for a capital tick
  std::string text;    // "s": the line after its indent, a task's box stored as "[ ]"
  std::optional<std::string> gone_into;  // a plain line that follows this task line
  std::int64_t ms = 0;  // stamp of the placement in use ("at" or "p")
  bool task = false;
  bool done = false;
  bool live = false;
  friend bool operator==(const Unit&, const Unit&) = default;
};

// One line of a rebuilt day.
struct Line {
  std::string uid;
  std::string text;  // the whole Markdown line, without its line break
  bool task = false;
  friend bool operator==(const Line&, const Line&) = default;
};

// The effective parent of a line and its depth below the top.
struct Parent {
  std::optional<std::string> uid;
  int depth = 0;
};

// A reader of line registers for one pass.
struct LineCache {
  explicit LineCache(store::Connection& connection) : db(connection) {}
  store::Connection& db;
  std::unordered_map<std::string, std::optional<Unit>> units;  // an absence is remembered too
  std::unordered_map<std::string, Parent> parents;
  std::unordered_map<std::string, std::optional<std::string>> days;
  std::unordered_set<std::string> visited;  // uids touched_days has handled
  std::unordered_set<std::string> reading;  // units being read, so a loop of "gone" texts ends
  // The lines under each line homed on a day read whole, so that a day
  // rebuild asks once for all of them.
  std::unordered_map<std::string, std::vector<std::string>> below;
  // The uids homed on each day read whole, in uid order.
  std::unordered_map<std::string, std::vector<std::string>> homed;
  // When set, reading a whole day also keeps the text, indent and removal
  // registers of its lines (kind 'l' or 't'), so that the line capture
  // need not read them again.
  bool keep_texts = false;
  std::unordered_map<std::string, std::shared_ptr<const DayRegs>> day_texts;  // by day
  // When set, whole days are read through the connection's memory of them.
  bool remember = false;
  // When set, a day read whole is not read again: its units and the lines
  // under them are known already. Only for a pass that writes no register
  // while it reads (a later read would see lines homed on the day since).
  bool days_once = false;
  // Set once an answer read registers other than line registers (what a
  // routine's hand-out reads to tell whether another task took its place).
  bool other_regs = false;
};

// The lines of a day as a rebuild left them, with what the line cache
// worked out on the way (every unit read, parents and days), kept beside
// the connection after a capture that left the day in step: the next
// capture of the day starts from them instead of rebuilding the day.
struct KeptLines {
  std::vector<Line> lines;
  bool plain = false;
  std::unordered_map<std::string, std::optional<Unit>> units;
  std::unordered_map<std::string, Parent> parents;
  std::unordered_map<std::string, std::optional<std::string>> days;
  // The cache's lists of lines under lines and of the uids homed on the
  // day: taken again as they are when the day's registers give the same.
  std::unordered_map<std::string, std::vector<std::string>> below;
  std::vector<std::string> homed;
};

// The day's lines for a capture: the kept ones when the connection still
// holds them for the day (their answers go into `cache`, which reads the
// day through the connection's memory), else none, and the caller
// rebuilds.
store::Result<std::optional<std::vector<Line>>> kept_day_lines(LineCache& cache, std::string_view day, bool* plain);

// For tests: with the switch on, every use of kept lines is checked against
// a rebuild of the day, which wins when they differ. The counts run over
// the whole process.
struct KeptCounts {
  int used = 0;           // captures that started from kept lines
  int disagreements = 0;  // of those, the ones the rebuild contradicted
};
void check_kept_lines_for_testing(bool on);
KeptCounts kept_counts_for_testing();

// For tests: with the switch on, the capture's shortcuts (an answer read
// off what is already known instead of worked out again) also work out
// the full answer and count where the two differ. The counts run over the
// whole process.
struct ShortcutCounts {
  int checked = 0;
  int disagreements = 0;
};
void check_shortcuts_for_testing(bool on);
ShortcutCounts shortcut_counts_for_testing();
// Whether the switch is on; a shortcut that checked itself tells whether
// the full answer agreed.
bool checking_shortcuts();
void note_shortcut(bool agreed);

// Reads the registers of every line homed on the day, and the lines under
// them, in two queries; answers the uids homed there (lines_where "home").
store::Result<std::vector<std::string>> read_day_units(LineCache& cache, std::string_view day);

// A line's parent may have at most this many ancestors above it.
inline constexpr int kMaxDepth = 63;

// The derived uid of the line standing for the final line break of a day.
std::string end_uid(std::string_view day);
// The derived uid of a blank line put before `of` (a day or a line uid).
std::string gap_uid(std::string_view of);

// The merged view of one uid's line registers; none when it has no
// readable "at".
store::Result<std::optional<Unit>> unit_of(LineCache& cache, const std::string& uid);
// The same without a copy: the unit as the cache holds it (it stays put
// while the cache lives), or null.
store::Result<const Unit*> unit_ptr(LineCache& cache, const std::string& uid);
// The same for a uid the cache does not know yet, read through
// read_line_regs so that the connection's memory need not read it again.
store::Result<const Unit*> fresh_unit_ptr(LineCache& cache, const std::string& uid);

// The uids of line and task registers whose `home` or `under` column
// equals `value`; `column` is "home" or "under". No order.
store::Result<std::vector<std::string>> lines_where(store::Connection& db, std::string_view column,
                                                    std::string_view value);

// The uid's effective parent: the line it is nested under when that is a
// live task line, with cycles cut at their greatest uid and chains cut
// below 63 ancestors.
store::Result<std::optional<std::string>> parent_of(LineCache& cache, const std::string& uid);

// The day on which the line shows: that of its topmost effective ancestor.
store::Result<std::optional<std::string>> day_of(LineCache& cache, const std::string& uid);

// Adds to `days` every day a change of the uid affects: its own, the one it
// shows on, and those of every line under it.
store::Status touched_days(LineCache& cache, const std::string& uid, std::set<std::string>& days);
store::Status touch_all(LineCache& cache, const std::set<std::string>& uids, std::set<std::string>& days);

// Adds to `out` the tasks placed on `day` whose lines are no longer live
// there: tasks removed since. A rebuild that was put off must apply their
// registers too (their removal, the block to bring them back with), which
// the day's own lines no longer name.
store::Status removed_tasks_of(LineCache& cache, const std::string& day, std::vector<std::string>& out);

// A text whose task line numbers are already known.
struct Known {
  std::string_view text;
  const std::set<std::size_t>* task_lines = nullptr;
};

// The ordered lines of one day as the registers give them. When `parsed`
// is given it receives the joined text of the answer with its tasks, if
// checking the task lines parsed that text. When `plain` is given it tells
// whether every line but the end line is exactly its unit rendered, in
// place: no orphan was
// moved to the top (nor its lines unindented or set apart by a blank line)
// and no task line was moved for not reading as a task.
store::Result<std::vector<Line>> day_lines(LineCache& cache, std::string_view day,
                                           std::optional<Parsed>* parsed = nullptr, bool* plain = nullptr);

// The same from a known list of the uids homed on the day (as
// read_day_units answers it). Lines that join to `known`'s text take its
// task line numbers instead of parsing it again.
store::Result<std::vector<Line>> day_lines_of(LineCache& cache, std::string_view day, std::vector<std::string> homed,
                                              const Known* known);

// The lines' texts joined with "\n".
std::string joined(const std::vector<Line>& lines);

// The Markdown line of a unit: its indent and text, a done task's box
// ticked ("X" when the indent carries the mark, else "x").
std::string render_line(const Unit& unit);

// A Markdown line as its (indent, text) registers: the inverse of
// render_line. A task line's box is stored as "[ ]", a capital tick as an
// "X" after the indent. An indent longer than 399 bytes keeps its first 399
// bytes and leaves the rest at the start of the text, so the register stays
// within what other devices accept and the line renders unchanged.
std::pair<std::string, std::string> split_line(std::string_view line, bool task);

// The same as views into the line: the indent (an "X" goes after it for a
// capital tick), and the text as `head`, then, for a task line's box, a
// space in place of its mark and `tail`.
struct LineParts {
  std::string_view indent;
  bool capital = false;
  std::string_view head;
  bool boxed = false;
  std::string_view tail;
};
LineParts split_parts(std::string_view line, bool task);

// The first "[" with exactly one byte and a "]" after it: (the text up to
// and including that "[", the byte, the text from that "]" on).
struct Box {
  std::string head;
  char mark = ' ';
  std::string tail;
};
std::optional<Box> split_box(std::string_view text);

// The 0-based line numbers of the task lines of a text.
std::set<std::size_t> task_line_numbers(std::string_view text, const std::vector<md::Task>& tasks);
// The line number of each task, in the order given, in one walk over the
// text when the tasks come in text order.
std::vector<std::size_t> task_line_list(std::string_view text, const std::vector<md::Task>& tasks);
// The line number of one task: the line holding its checkbox.
std::size_t task_line_number(std::string_view text, const md::Task& task);

// The text a register value holds when it is a JSON string; none for any
// other value or for text that is not JSON.
std::optional<std::string> string_value(std::string_view val);

// The number of leading spaces and tabs.
std::size_t leading_blanks(std::string_view s);

}  // namespace corvane::sync::state
