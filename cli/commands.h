// The subcommand families of `corvane`, one function each. The dispatcher
// (run.cpp) has chosen the family by the command word and removed the
// word; each function reads the rest of the arguments with the helpers of
// cli.h, prints its one text with print_line and returns, or returns the
// error that ends the run.
#pragma once

#include <string>
#include <string_view>

#include "cli/cli.h"

namespace store {
class Store;
}

namespace cli {

// Days and tasks: add, list, show, done, reopen, move, remind, schedule,
// start, stop, tracking, tracked, mute, unmute, edit, describe, link,
// remove, restore, tag, untag, search, history, unfinished, progress,
// fallen. False when `word` is none of them.
bool is_day_word(std::string_view word);
Status day_command(std::string_view word, store::Store& store, Args& args);

// The families beyond single days; `word` is the command word where one
// function serves two.
Status focus_command(store::Store& store, Args& args);
Status routines_command(store::Store& store, Args& args);  // "routines"
Status routine_command(store::Store& store, Args& args);   // "routine"
Status labels_command(store::Store& store, Args& args);    // "labels"
Status label_command(store::Store& store, Args& args);     // "label"
Status removed_command(store::Store& store, Args& args);
Status export_command(store::Store& store, Args& args);
Status sync_command(store::Store& store, Args& args);

// Without the store.
Status connect_command(Args& args);
Status disconnect_command(Args& args);
// Replaces the database with the backup `file` (the dispatcher has checked
// that exactly one was named and prints the outcome).
Status restore_backup_command(const std::string& file);
// The MCP server on standard input and output, until its input ends.
Status mcp_command();

}  // namespace cli
