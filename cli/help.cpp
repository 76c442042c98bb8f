// The help text of `corvane`: every subcommand on a line of its own, in
// the order a newcomer meets them.
#include <algorithm>
#include <vector>

#include "cli/cli.h"

namespace cli {
namespace {

// The command words an entry of the help text shows: its first word
// ("mute|unmute" is two) and a word after " | " ("start ... TASK | stop").
// Words that are no command ("status" of "focus stop | status") are never
// asked for, so they do no harm here.
std::vector<std::string_view> entry_words(std::string_view line) {
  // The words are views into the line given, so its text must outlive them. usage_of passes lines
  // of the static help text, which does.
  std::vector<std::string_view> words;
  // Splits a token at its bars: "mute|unmute" gives "mute", then "unmute". A token without a bar
  // is added whole, and an empty one adds nothing.
  auto add_alternatives = [&](std::string_view token) {
    while (!token.empty()) {
      const std::size_t bar = token.find('|');
      // When no bar is left, bar is npos and substr takes the whole rest, which is the last
      // alternative.
      words.push_back(token.substr(0, bar));
      if (bar == std::string_view::npos) break;
      token.remove_prefix(bar + 1);
    }
  };
  // The line must begin with this prefix, since removing more characters than a view holds is
  // undefined. usage_of checks it before calling.
  line.remove_prefix(std::string_view("  corvane ").size());
  // Only the text up to the first space counts as the command. For "routine delete|pause|resume
  // ID" that is "routine" alone, and the bars after it are not looked at.
  add_alternatives(line.substr(0, line.find(' ')));
  // A bar with a space on both sides starts another command. "start [-d DATE] TASK | stop   Time a
  // task" gives "start" here above and "stop" in this loop. Bars inside arguments, as in
  // "ADDRESS|MAP LINK", have no spaces around them and are passed over.
  for (std::size_t at = line.find(" | "); at != std::string_view::npos; at = line.find(" | ", at + 3)) {
    std::string_view rest = line.substr(at + 3);
    add_alternatives(rest.substr(0, rest.find(' ')));
  }
  return words;
}

}  // namespace

const std::string& help_text() {
  // The layout is read by usage_of as well as by people. An entry must begin with two spaces and
  // "corvane ", and its further lines with at least three spaces. A continuation indented less
  // would be missing from the usage of its command.
  static const std::string text =
      "Corvane: daily checklists\n"
      "\n"
      "  corvane add [-d DATE] [--at HH:MM] [--minutes N] [--remind TIME] [--note TEXT] [--link URL]\n"
      "              [--place ADDRESS|MAP LINK] [--literal] TEXT...\n"
      "                                     Add a task (one per call; quotes optional; -- ends the options).\n"
      "                                     Words at the start or end are read: \"Call Anna tomorrow 15:00 for 30 min\n"
      "                                     !remind #work\". --literal (or --at, --remind) keeps them as typed\n"
      "  corvane list [DATE] [--label NAME]  Show a day's tasks (only those with the label)\n"
      "  corvane show [DATE]                Print a day's markdown\n"
      "  corvane done [-d DATE] TASK        Finish a task, by number or exact text\n"
      "  corvane reopen [-d DATE] TASK      Reopen a task\n"
      "  corvane move [-d DATE] TASK DATE   Move a task to another day\n"
      "  corvane unfinished [--label NAME] [FROM [TO]]   List unfinished tasks (default: every day up to today)\n"
      "  corvane remind [-d DATE] TASK TIME Remind at HH:MM or \"YYYY-MM-DD HH:MM\" (or: off)\n"
      "  corvane progress [FROM [TO]]       Daily progress and streak (default: last 14 days)\n"
      "  corvane schedule [-d DATE] [--to DATE] TASK HH:MM [MINUTES]   Plan a task for an hour (or: off)\n"
      "  corvane start [-d DATE] TASK | stop   Time a task (optional)\n"
      "  corvane tracking                   What is being timed\n"
      "  corvane tracked [FROM [TO]]        Time tracked per day (default: last 7 days)\n"
      "  corvane focus start [--minutes N] [TASK]   Grow a stalk: for N minutes (1 to 1440), or with no limit,\n"
      "                                     counting up until focus stop. TASK is optional, the label of anything\n"
      "  corvane focus stop | status        End it (with a limit it is given up, without one it is finished), or show it\n"
      "  corvane focus break [--minutes N] | resume   A break of 5, 10 or 15 minutes (5 if not said); the clock\n"
      "                                     waits until focus resume\n"
      "  corvane mute|unmute [-d DATE] TASK    Turn a task's reminders and nudges off or on\n"
      "  corvane edit [-d DATE] TASK NEW NAME  Rename (quote both)\n"
      "  corvane describe|link [-d DATE] TASK TEXT   Give a task a note or a link\n"
      "  corvane remove [-d DATE] TASK | restore ID  Take a task off the list, or bring it back\n"
      "  corvane fallen [FROM [TO]]         Removed tasks and the ids that restore them\n"
      "  corvane removed [delete ID|--all [--before DATE] [--yes]]   List removed tasks, or delete them for good (asks first)\n"
      "  corvane history [-d DATE] [REV [restore]]   Earlier versions of a day: list, print, or bring one back\n"
      "  corvane routines                   List routines\n"
      "  corvane routine add TEXT RULE [HH:MM [MINUTES]]   RULE is JSON, e.g. '{\"unit\":\"week\",\"weekdays\":[1,4]}',\n"
      "                                     or for chores, 3 days after each is finished: '{\"unit\":\"day\",\"every\":3,\"after\":true}'\n"
      "  corvane routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]\n"
      "  corvane routine delete|pause|resume ID\n"
      "  corvane routine skip|unskip ID [DATE]   Skip one day (default today) without pausing it, or put that day back\n"
      "  corvane labels                     List labels with their colors and how many tasks have them\n"
      "  corvane label NAME [COLOR]         Keep a label, or change its color: green teal blue purple pink red orange gray, or #rrggbb\n"
      "  corvane label rename OLD NEW       Rename it in every task (onto an existing label, the two become one)\n"
      "  corvane label delete NAME [--strip]   Forget its color; --strip also takes #NAME out of every task\n"
      "  corvane tag|untag [-d DATE] TASK LABEL   Add a label to a task, or remove it\n"
      "  corvane search TEXT                Search every note\n"
      "  corvane connect APP | --list       Register the MCP server with an AI app: claude-desktop cursor vscode\n"
      "                                     zed gemini claude (Claude Code) codex; --list shows each one's state\n"
      "  corvane disconnect APP             Take the MCP server out of that app's config again\n"
      "  corvane sync                       Show the state of sync (the app does the syncing)\n"
      "  corvane backup                     Copy the database to Backups next to it\n"
      "  corvane restore-backup FILE        Replace everything with a backup (the present data is backed up first)\n"
      "  corvane export [FROM TO] [--to DIR]   Print days as JSON, with every task, note and link; with --to, write a new\n"
      "                                     folder in DIR instead: one .md file per day and corvane.json. No days: all of them\n"
      "  corvane mcp                        Run the MCP server on stdin/stdout\n"
      "\n"
      "DATE is today, tomorrow, yesterday or YYYY-MM-DD.";
  // The string is built on the first call and lives until the program ends, so views into it stay
  // valid. Its last line has no line feed.
  return text;
}

// Walks the help text line by line and collects the entries that show the word, with their
// continuation lines. A word may have several entries: "focus" gets its start, stop and break
// lines. A word with no entry gives an empty string.
std::string usage_of(std::string_view word) {
  std::string_view help = help_text();
  std::string out;
  // Whether the entry now being read belongs to the word. It carries over from an entry's first
  // line to its continuations.
  bool taking = false;
  while (!help.empty()) {
    const std::size_t end = help.find('\n');
    const std::string_view line = help.substr(0, end);
    // The last line has no line feed to skip, so the rest is dropped whole. Without that case end
    // + 1 would wrap to 0 and the loop would never finish.
    help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
    if (line.starts_with("  corvane ")) {
      const auto words = entry_words(line);
      // Each new entry decides afresh, which also ends the one before it. The whole word must
      // match, so "label" does not bring in the "labels" entry.
      taking = std::find(words.begin(), words.end(), word) != words.end();
    } else if (!line.starts_with("   ")) {
      // The title, the blank lines and the closing DATE sentence belong to no entry. Lines with
      // three spaces or more reach neither branch and keep the state of their entry.
      taking = false;
    }
    if (taking) out.append(line).append("\n");
  }
  // The sentence is added only when a collected line mentions DATE. Since out ends in a line feed
  // already, the one in front leaves a blank line between them.
  if (out.find("DATE") != std::string::npos) out += "\nDATE is today, tomorrow, yesterday or YYYY-MM-DD.\n";
  // Drops the final line feed, so the result ends like help_text. The check matters because
  // pop_back on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace cli
