// Golden transcripts of the command host. A transcript file holds the lines
// sent to a fresh host (each after "> "), the host's options ("! --trace"),
// extra environment ("!env NAME=value") and comments ("# ..."); every other
// line is an expected output line, in order. The host runs with --serial
// on a fresh database, so the output is fixed. "{tmp}" in options stands
// for the run's temporary folder, and that folder is written back as
// "{tmp}" in the output.
//
// Set CORVANE_GOLDEN=update to rewrite the files from what the host
// answers (then read the diff before committing it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace app::host {

struct Transcript {
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

Transcript read_transcript(const std::string& text);
// The file again with `output` in place of the expected lines: every
// input, option and comment line stays, and each input line is followed by
// the output lines that appeared after it was sent (serial host: its answer
// and the event and trace lines before that answer).
std::string rewrite_transcript(const std::string& text, const std::vector<std::vector<std::string>>& output);

// Runs the host program at `host` over the transcript in `dir` (a fresh
// temporary folder); the output lines, grouped per input line.
std::vector<std::vector<std::string>> run_transcript(const std::filesystem::path& host, const Transcript& t,
                                                     const std::filesystem::path& dir);

}  // namespace app::host
