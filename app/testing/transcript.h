// Golden transcripts of the command host. A transcript file holds the lines
// sent to a fresh host (each after "> "), the host's options ("! --trace"),
// extra environment ("!env NAME=value") and comments ("# ..."); every other
// line is an expected output line, in order. The host runs with --serial
// on a fresh database, so the output is fixed. "{tmp}" in options and in
// environment values stands for the run's temporary folder, and that
// folder is written back as "{tmp}" in the output; the host program's own
// folder is written back as "{bin}".
//
// Before the host starts, a transcript may unset a variable
// ("!unset NAME") and lay out files under the temporary folder:
// "!dir PATH" makes a folder, "!file PATH TEXT" a file holding the rest of
// the line (folders made as needed), "!program PATH TEXT" the same file
// made executable, "!link PATH TARGET" a symbolic link.
//
// Set CORVANE_GOLDEN=update to rewrite the files from what the host
// answers (then read the diff before committing it).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app::host {

struct Transcript {
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // What to lay out first: (kind "dir", "file", "program" or "link", path,
  // text).
  std::vector<std::array<std::string, 3>> files;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

// The host program under test (CORVANE_HOST, which the build sets for the
// tests that start it) and the source tree (CORVANE_SOURCE_DIR), or their
// defaults: "corvane-host" and the current folder.
std::filesystem::path host_program();
std::filesystem::path source_dir();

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
