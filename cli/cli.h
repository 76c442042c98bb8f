// The command-line tool `corvane`: one run performs one subcommand on the
// shared database and prints its result as text. This header holds the
// entry, the dispatcher and the argument helpers that every subcommand
// shares; the printers are in print.h, the subcommand families in
// commands.h.
//
// Errors are store::Error values: store errors keep their translated text,
// the tool's own English sentences travel as ready messages (never
// translated), and a failed write to standard output is a File error
// carrying its errno, so a broken pipe can be told apart and end quietly.
// Single-threaded: one subcommand per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"

namespace store {
struct Day;
}
namespace routine {
struct Rule;
}

namespace cli {

using store::Error;
using store::Result;
using store::Status;

// The arguments of the running subcommand, after its command word. The
// helpers below remove what they consume, so what is left afterwards is
// the list of positional arguments.
using Args = std::vector<std::string>;

// The tool's own English sentence as an error.
Error said(std::string text);

// The process entry: ignores SIGPIPE, runs the command, reports.
int main(int argc, char** argv);
// Performs one subcommand for the whole argument list (command word first).
Status run_command(Args args);

inline constexpr std::string_view kVersion = "corvane " CORVANE_VERSION;
// The help text, without its final line feed.
const std::string& help_text();
// The entries of the help text that show the command `word` (with the
// lines that continue them, and the line on DATE when they use one);
// empty for a word the help does not show.
std::string usage_of(std::string_view word);
// Whether the arguments after a command word ask for its usage: "--help"
// or "-h" before the first "--".
bool asks_for_help(const Args& args);

// ---- Output and input -------------------------------------------------------

// Writes `text` and one line feed to standard output.
Status print_line(std::string_view text);
// A piece of a longer text, as it is; a line feed only where it holds one.
Status print_text(std::string_view text);
// Writes `text` as it is to standard error.
Status write_error(std::string_view text);
// The text with every C0 and C1 control character but line feed and tab
// written as a visible escape ("\x1b", "\u009b"; a stray byte from 0x80 to
// 0x9F as "\x9b"), so that a terminal shows it instead of obeying it. The
// two writers above do this when they write to a terminal.
std::string visible_controls(std::string_view text);
// The character set of the user's locale when it is neither UTF-8 nor the
// C locale's ASCII (then none): the locale's own, or when it is not
// installed the one its name gives ("pl_PL.ISO-8859-2").
std::optional<std::string> locale_charset();
// The set the writers above convert to from now on; none writes UTF-8.
// Set after the language, so never for the MCP server, whose JSON is UTF-8.
void set_output_charset(std::optional<std::string> charset);
// Bytes in `charset` as UTF-8; none when they are not text in it.
std::optional<std::string> from_charset(std::string_view bytes, const std::string& charset);
// UTF-8 in `charset`: a character it lacks as "?", a byte that is not
// UTF-8 as it is.
std::string to_charset(std::string_view text, const std::string& charset);
// Whether an output set is chosen, and the text in it (or unchanged).
bool converts_output();
std::string for_output(std::string_view text);
// A file or folder argument back in the bytes it was typed in, which are
// the file system's names.
std::string path_argument(std::string_view argument);
// An argument that is not text in the locale's set (a file name made in
// another locale) is kept as the bytes typed: a path passes them on as
// they are, and only text that would become a task is refused. `unconverted`
// marks one such argument; the refusal names the set.
void mark_unconverted(std::string bytes, std::string charset);
// The refusal of the first argument of `args` that is marked unconverted
// and is not at one of `paths` (indices into `args`); none when all are.
std::optional<Error> refuse_unconverted(const Args& args, const std::vector<std::size_t>& paths);
// Writes `text` to standard output as it is: data (the export's JSON)
// stays UTF-8 whatever the terminal's set.
Status print_data(std::string_view text);
// Asks `question` followed by " [y/N] " and reads one line: yes only for
// "y" or "yes" (trimmed, any case); end of input is no.
Result<bool> confirm(std::string_view question);

// ---- Options ------------------------------------------------------------------

// The value of the first `name` (or `alias`) before the first "--", both
// removed; none when absent; "{} needs a value." when nothing follows it.
Result<std::optional<std::string>> take_option(Args& args, std::string_view name, std::string_view alias = {});
// -d/--date resolved with store::resolve_date; today without it.
Result<std::string> date_option(Args& args);
// --minutes as a signed decimal integer, or none.
Result<std::optional<std::int64_t>> minutes_option(Args& args);
// Every --label/-l value in order, then reject_unknown_options.
Result<std::vector<std::string>> label_options(Args& args);
// Fails on the first argument before "--" that begins with "--" and is
// longer than that; otherwise removes the first "--".
Status reject_unknown_options(Args& args);
std::optional<std::size_t> dashdash_position(const Args& args);
std::optional<std::size_t> literal_position(const Args& args);
bool has_strip(const Args& args);
bool has_yes(const Args& args);
// Removes every "--yes".
void drop_yes(Args& args);

// ---- Values ---------------------------------------------------------------------

// The arguments joined with one space ("" for none).
std::string joined(const Args& args);
// The last argument, removed; none when there is none.
std::optional<std::string> pop_last(Args& args);

// An optional "+" or "-" and at least one decimal digit, nothing else, in
// 64 bits.
std::optional<std::int64_t> parse_id(std::string_view text);
// The same, failing with why the text is no integer.
Result<std::int64_t> integer_of(std::string_view text);
Result<std::int64_t> version_number(std::string_view text);
// The routine id: the second argument of `routine`.
Result<std::int64_t> routine_id(const Args& args);

Result<std::string> date_of(std::string_view word);
// A copy of `fallback` when the word is absent, else date_of.
Result<std::string> date_or(const std::optional<std::string>& word, std::string_view fallback);
// The word's date, else six days before today.
Result<std::string> tracked_from(const std::optional<std::string>& word);
Result<std::int64_t> minute_of(std::string_view text);
Result<std::int64_t> reminder_of(std::string_view text, std::string_view date);
// "" for exactly "off", else the text.
std::string off_to_empty(std::string_view text);

// One JSON value with nothing but white space around it.
Result<nlohmann::json> json_of(std::string_view text);
// A routine rule from a JSON value; an object without "start" starts today.
Result<routine::Rule> rule_of(nlohmann::json value);

// ---- Tasks ------------------------------------------------------------------------

// A task of a day: its index among the day's tasks and its text.
struct TaskRef {
  std::size_t index = 0;
  std::string text;
  friend bool operator==(const TaskRef&, const TaskRef&) = default;
};
// Exact text first, then the number `list` shows; else "No task "{}" on {}.".
Result<TaskRef> find_task(const store::Day& day, std::string_view reference);
// The first task whose text equals `text` or its cleaned label form; the
// store's not-found error otherwise. Numbers are not read.
Result<TaskRef> task_by_text(const store::Day& day, std::string_view text);

// ---- Labels -----------------------------------------------------------------------

// The palette entries, index 0 to 7.
inline constexpr std::string_view kPalette[] = {"green", "teal", "blue", "purple", "pink", "red", "orange", "gray"};
// `color` when given, else the palette entry of the lower-cased name's
// FNV-1a hash.
std::string label_color(std::string_view name, const std::optional<std::string>& color);

}  // namespace cli
