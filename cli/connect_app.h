// `corvane connect` and `corvane disconnect`: registering the MCP server
// with an AI app, or taking it out again. Five apps are set up by editing
// their configuration files (the connect module does the editing); Claude
// Code and Codex register servers through their own command-line tools,
// which are started here. Neither subcommand opens the store.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "core/connect/connect.h"

namespace cli {

// "Use: corvane connect claude-desktop|...|claude|codex, or corvane connect --list".
std::string connect_usage();
// The path an AI app should start: the installed tool, found from the
// running program; a sentence saying where to install it otherwise.
Result<std::filesystem::path> stable_path(const connect::Dirs& dirs);
// The line that reports an outcome of connect::apply ("... is connected.
// Made {file}. Restart ...", "... already. Nothing changed.", ...).
std::string change_line(std::string_view name, std::string_view verb, const connect::Outcome& outcome,
                        const std::filesystem::path& file);
// Prints change_line.
Status report_change(std::string_view name, std::string_view verb, const connect::Outcome& outcome,
                     const std::filesystem::path& file);

}  // namespace cli
