// Golden transcripts of `corvane`: a file of command lines, each followed
// by what the program is expected to print, run against a fresh database.
// The format is described in cli/testdata/README.md.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli_testing {

struct Step {
  std::string line;                 // the command line after "$ "
  std::vector<std::string> input;   // the "< " lines, given on standard input
};

// The commands of a transcript text, with their input lines.
std::vector<Step> steps_of(const std::string& text);

// Splits a command line into words as a shell does for plain quoting:
// blanks separate, '...' keeps everything, "..." keeps everything but
// \" and \\, and a backslash outside quotes takes the next character.
std::vector<std::string> words_of(const std::string& line);

// Runs every command of the transcript at `file` with the program at
// `program` in a fresh temporary folder (its database CORVANE_DB, time
// zone UTC, no language variables) and answers the transcript as it came
// out, in the file's own form, for comparing with the file.
std::string replay(const std::filesystem::path& file, const std::filesystem::path& program);

// Every transcript file (*.t) under `folder`, sorted.
std::vector<std::filesystem::path> transcripts(const std::filesystem::path& folder);

}  // namespace cli_testing
