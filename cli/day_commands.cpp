// The day and task subcommands: the word table and the dispatch to each.
#include <algorithm>

#include "cli/commands.h"

namespace cli {
namespace {

constexpr std::string_view kDayWords[] = {
    "add",    "list",     "show",   "done",     "reopen", "move",   "remind",   "schedule", "start",
    "stop",   "tracking", "tracked", "mute",    "unmute", "edit",   "describe", "link",     "remove",
    "restore", "tag",     "untag",  "search",   "history", "unfinished", "progress", "fallen"};

}  // namespace

bool is_day_word(std::string_view word) {
  return std::find(std::begin(kDayWords), std::end(kDayWords), word) != std::end(kDayWords);
}

Status day_command(std::string_view word, store::Store&, Args&) { return unbuilt(word); }

}  // namespace cli
