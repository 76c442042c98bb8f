// The subcommands that change one task (task_commands.cpp), each called
// with its command word, the store and its arguments.
#pragma once

#include <string_view>

#include "cli/cli.h"

namespace store {
class Store;
}

namespace cli {

Status add_command(std::string_view word, store::Store& store, Args& args);
Status done_command(std::string_view word, store::Store& store, Args& args);  // done, reopen
Status move_command(std::string_view word, store::Store& store, Args& args);
Status remind_command(std::string_view word, store::Store& store, Args& args);
Status schedule_command(std::string_view word, store::Store& store, Args& args);
Status start_command(std::string_view word, store::Store& store, Args& args);
Status stop_command(std::string_view word, store::Store& store, Args& args);
Status mute_command(std::string_view word, store::Store& store, Args& args);  // mute, unmute
Status edit_command(std::string_view word, store::Store& store, Args& args);  // edit, describe, link
Status remove_command(std::string_view word, store::Store& store, Args& args);
Status restore_command(std::string_view word, store::Store& store, Args& args);
Status tag_command(std::string_view word, store::Store& store, Args& args);  // tag, untag

}  // namespace cli
