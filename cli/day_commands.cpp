// The day and task subcommands: the word table, and the subcommands that
// read days or ranges of days (list, show, search, history, unfinished,
// progress, fallen, tracking, tracked). Those that change a task are in
// task_commands.cpp.
#include <algorithm>

#include "cli/day_commands.h"
#include "cli/print.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"

namespace cli {
namespace {

using Command = Status (*)(std::string_view word, store::Store& store, Args& args);

// An index past the end gives nothing instead of failing, so each caller settles the gap its own
// way: value_or, date_or or tracked_from.
std::optional<std::string> arg(const Args& args, std::size_t i) {
  if (i < args.size()) return args[i];
  return std::nullopt;
}

// An error passes through and nothing is printed. The inner call needs its cli:: prefix to reach
// the printer declared outside this unnamed namespace; the bare name would find this function
// instead.
Status print_text(Result<std::string> text) {
  if (!text) return text.error();
  // The line's end goes onto the text itself: a long list is not copied
  // once more to be printed.
  *text += '\n';
  return cli::print_text(std::string_view(*text));
}

Status list(std::string_view, store::Store& store, Args& args) {
  auto names = label_options(args);
  if (!names) return names.error();
  // Read by position, so the label options have to be dealt with first.
  auto date = date_of(arg(args, 0).value_or("today"));
  if (!date) return date.error();
  auto day = store.day(*date);
  if (!day) return day.error();
  auto kept = filter_labels(std::move(*day), *names);
  if (!kept) return kept.error();
  return print_line(print_day(*kept));
}

Status show(std::string_view, store::Store& store, Args& args) {
  auto date = date_of(arg(args, 0).value_or("today"));
  if (!date) return date.error();
  auto day = store.day(*date);
  if (!day) return day.error();
  return print_line(day->body);
}

Status search(std::string_view, store::Store& store, Args& args) {
  auto hits = store.search(joined(args));
  if (!hits) return hits.error();
  // The rendered text, not the list of hits, decides whether "No matches." is printed.
  const std::string text = print_hits(*hits);
  return print_line(text.empty() ? "No matches." : text);
}

// The words left beside the date option choose the form: none lists the day's revisions, one
// prints the body of that revision, and a second must be "restore". So "history 3" prints revision
// 3 and "history 3 restore" brings it back.
Status history(std::string_view, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  if (args.empty()) {
    auto kept = store.revisions(*date);
    if (!kept) return kept.error();
    const std::string text = print_revisions(*kept);
    return print_line(text.empty() ? "No earlier versions." : text);
  }
  auto rev = version_number(args[0]);
  if (!rev) return rev.error();
  if (args.size() == 1) {
    auto version = store.revision(*date, *rev);
    if (!version) return version.error();
    return print_line(version->body);
  }
  // Checked before the store is touched, so a mistyped second word changes nothing.
  if (args[1] != "restore") return said("Use: corvane history [-d DATE] [REV [restore]]");
  auto day = store.restore_revision(*date, *rev);
  if (!day) return day.error();
  return print_line(print_day(*day));
}

// FROM and TO of a range: the given words resolved, the defaults as they
// stand.
Result<std::pair<std::string, std::string>> range(const Args& args, std::string_view from, std::string_view to) {
  // A single word sets FROM alone and TO keeps its default: "progress 2031-01-01" runs from that
  // date to today. The result owns its strings, so callers may pass temporaries as defaults. The
  // order of the two dates is not compared here.
  auto first = date_or(arg(args, 0), from);
  if (!first) return first.error();
  auto last = date_or(arg(args, 1), to);
  if (!last) return last.error();
  return std::pair{std::move(*first), std::move(*last)};
}

Status unfinished(std::string_view, store::Store& store, Args& args) {
  auto names = label_options(args);
  if (!names) return names.error();
  // Ends today by default, so later days are looked at only when TO names one.
  auto span = range(args, "0001-01-01", store::today());
  if (!span) return span.error();
  if (names->empty()) {
    // Printed as the days are read, so that years of them are never held
    // whole.
    auto any = put_unfinished(store, span->first, span->second,
                              [](std::string_view piece) { return cli::print_text(piece); });
    // The result answers two questions: whether reading failed and, through *any, whether anything
    // was found. Pieces handed to the printer before a failure are not taken back.
    if (!any) return any.error();
    // After printed pieces the empty text adds just the closing line end.
    return print_line(*any ? "" : "Nothing unfinished.");
  }
  return print_text(print_unfinished(store, span->first, span->second, *names));
}

Status progress(std::string_view, store::Store& store, Args& args) {
  // Thirteen days ago up to today makes 14 dates with both ends counted: on 2031-01-14 the range
  // starts at 2031-01-01.
  auto span = range(args, store::days_ago(13), store::today());
  if (!span) return span.error();
  return print_text(print_progress(store, span->first, span->second));
}

Status fallen(std::string_view, store::Store& store, Args& args) {
  // Unlike unfinished, the default range runs past today, so days still to come are covered too.
  auto span = range(args, "0001-01-01", "9999-12-31");
  if (!span) return span.error();
  return print_text(print_removed(store, span->first, span->second));
}

Status tracking(std::string_view, store::Store& store, Args&) { return print_text(print_tracking(store)); }

Status tracked(std::string_view, store::Store& store, Args& args) {
  // FROM does not go through range: tracked_from is handed the missing word itself and settles
  // what that means.
  auto from = tracked_from(arg(args, 0));
  if (!from) return from.error();
  auto to = date_or(arg(args, 1), store::today());
  if (!to) return to.error();
  return print_text(print_tracked(store, *from, *to));
}

struct Entry {
  std::string_view word;
  Command run;
};

// Several words may share one function, which tells them apart by the word it is passed: "done"
// and "reopen" both run done_command. A new row is enough for is_day_word and day_command alike.
// The first match wins, so a repeated word would never reach its second row.
constexpr Entry kCommands[] = {
    {"add", add_command},           {"list", list},
    {"show", show},                 {"done", done_command},
    {"reopen", done_command},       {"move", move_command},
    {"remind", remind_command},     {"schedule", schedule_command},
    {"start", start_command},       {"stop", stop_command},
    {"tracking", tracking},         {"tracked", tracked},
    {"mute", mute_command},         {"unmute", mute_command},
    {"edit", edit_command},         {"describe", edit_command},
    {"link", edit_command},         {"remove", remove_command},
    {"restore", restore_command},   {"tag", tag_command},
    {"untag", tag_command},         {"search", search},
    {"history", history},           {"unfinished", unfinished},
    {"progress", progress},         {"fallen", fallen},
};

// Matches the whole word, case included. The pointer leads into the constant table, so it stays
// valid for the whole run; null means the word is not listed.
const Entry* entry_of(std::string_view word) {
  auto at = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Entry& e) { return e.word == word; });
  return at == std::end(kCommands) ? nullptr : at;
}

}  // namespace

bool is_day_word(std::string_view word) { return entry_of(word) != nullptr; }

Status day_command(std::string_view word, store::Store& store, Args& args) {
  // The same lookup as is_day_word, so the two cannot disagree; a caller that did not ask first
  // gets an error for an unknown word, not a crash.
  const Entry* entry = entry_of(word);
  if (!entry) return said("Unknown command \"" + std::string(word) + "\". Run: corvane help");
  return entry->run(word, store, args);
}

}  // namespace cli
