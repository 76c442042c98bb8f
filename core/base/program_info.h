// What every installed program answers before it does anything else:
// `--version` prints one line, "<program> <version>", and `--help` (or
// `-h`) the program's help, both on standard output with exit status 0.
// Nothing is opened or started for either: no database, no display, no
// session bus, no copy of the app already running.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace program_info {

// "<program> <version>", the version being the package's.
std::string version_line(std::string_view program);

// The answer to `argument` when it asks for the version or the help:
// what to print, or nothing for any other argument.
std::optional<std::string> answer(std::string_view argument, std::string_view program, std::string_view help);

// When the first argument asks for the version or the help, prints the
// answer on standard output and gives the exit status (0, or 1 when the
// output cannot be written); otherwise nothing.
std::optional<int> answer_first(int argc, char** argv, std::string_view program, std::string_view help);

}  // namespace program_info
