// corvane focus: the focus session and its breaks.
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/print.h"
#include "core/base/dates.h"
#include "core/store/store.h"

namespace cli {
namespace {

Error focus_usage() {
  return said(
      "Use: corvane focus start [--minutes N] [TASK], focus stop, focus status, focus break [--minutes N], or "
      "focus resume");
}

// Reads the session from the store again, so start, break and resume show the state as saved, in
// the same form as status.
Status print_focus_now(store::Store& store) {
  auto text = print_focus(store);
  if (!text) return text.error();
  return print_line(*text);
}

// What stopping meant, judged from the session as it ran: an open session
// counts the minutes it ran (up to its break, when on one); a session with
// a limit that is stopped early is given up.
std::string verdict(const store::FocusSession& session) {
  // The limit is tested before any time is counted: 24 minutes of a 25-minute session still count
  // as given up.
  if (!session.open) return "Given up. It costs nothing.";
  const std::int64_t end = session.paused ? *session.paused : store::now();
  // Whole minutes only, the rest dropped: 59 seconds give 0 and 61 give 1. A session paused at 25
  // minutes and stopped at 40 gives 25.
  const std::int64_t minutes = (end - session.started) / 60;
  if (minutes == 0) return "Stopped. Under a minute counts for nothing.";
  return "Finished: " + std::to_string(minutes) + " min of focus.";
}

Status stop(store::Store& store) {
  // Read before end_focus, because the verdict needs the session as it was while running.
  auto session = store.focus();
  if (!session) return session.error();
  // Having no session is an answer, not an error.
  if (!*session) return print_line("No focus session is running.");
  if (auto stopped = store.end_focus(); !stopped) return stopped.error();
  return print_line(verdict(**session));
}

Status start(store::Store& store, Args& args) {
  auto minutes = minutes_option(args);
  if (!minutes) return minutes.error();
  // Comes after --minutes is read and before the words are joined, so a mistyped option is refused
  // and does not end up in the task's name.
  if (auto ok = reject_unknown_options(args); !ok) return ok;
  if (auto started = store.begin_focus(joined(args), *minutes); !started) return started.error();
  return print_focus_now(store);
}

Status take_break(store::Store& store, Args& args) {
  auto minutes = minutes_option(args);
  if (!minutes) return minutes.error();
  if (auto ok = reject_unknown_options(args); !ok) return ok;
  if (!args.empty()) return said("Use: corvane focus break [--minutes 5|10|15]");
  if (auto taken = store.pause_focus(minutes->value_or(5)); !taken) return taken.error();
  return print_focus_now(store);
}

}  // namespace

Status focus_command(store::Store& store, Args& args) {
  std::string word = "status";
  if (!args.empty()) {
    word = args.front();
    // The subcommand is dropped so that start and break see only their own arguments; word is a
    // copy and outlives the erase.
    args.erase(args.begin());
  }
  const bool bare = word == "status" || word == "stop" || word == "resume";
  // Refused before anything runs: "focus stop now" prints the usage and leaves the session going.
  if (bare && !args.empty()) return focus_usage();
  if (word == "status") return print_focus_now(store);
  if (word == "stop") return stop(store);
  if (word == "start") return start(store, args);
  if (word == "break") return take_break(store, args);
  if (word == "resume") {
    if (auto resumed = store.continue_focus(); !resumed) return resumed.error();
    return print_focus_now(store);
  }
  return focus_usage();
}

}  // namespace cli
