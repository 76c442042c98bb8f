// The version and help answer of the programs.
#include "core/base/program_info.h"

#include <cstdio>

namespace program_info {

std::string version_line(std::string_view program) {
  return std::string(program) + " " CORVANE_VERSION;
}

std::optional<std::string> answer(std::string_view argument, std::string_view program, std::string_view help) {
  if (argument == "--version" || argument == "-V") return version_line(program);
  if (argument == "--help" || argument == "-h") return std::string(help);
  return std::nullopt;
}

std::optional<int> answer_first(int argc, char** argv, std::string_view program, std::string_view help) {
  if (argc < 2) return std::nullopt;
  auto text = answer(argv[1], program, help);
  if (!text) return std::nullopt;
  std::string line = *text;
  if (line.empty() || line.back() != '\n') line += '\n';
  // A closed or full standard output is a failure the caller should see.
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace program_info
