// A program run by a test and talked to line by line while it runs: its
// standard input and output are pipes held by the test; its standard error
// goes where the test's goes (or to a file). For request-and-answer
// programs (the command host, an MCP server) where a test must read an
// answer before it writes the next line.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

class Pipe {
 public:
  // Starts argv[0] (a path) with the test's environment plus `env`
  // (a value of nullopt unsets the name). Throws when it cannot start.
  Pipe(const std::vector<std::string>& argv,
       const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
       const std::optional<std::filesystem::path>& stderr_file = std::nullopt);
  // Closes the input and waits for the program.
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Writes `line` and a newline; false once the program stopped reading.
  bool send(std::string_view line);
  // The next line of output without its newline; none at the end.
  std::optional<std::string> line();
  // Ends the input (the program sees the end of input).
  void close_input();
  // Everything the program still writes until it ends.
  std::string rest();
  // Waits for the end: the exit status, or 128 + signal.
  int wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::FILE* out_ = nullptr;
  char* line_ = nullptr;  // getline's buffer
  std::size_t line_size_ = 0;
  std::optional<int> status_;
};

}  // namespace testing_support
