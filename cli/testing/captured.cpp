/*
 * Runs one command inside this process with the standard output descriptor pointed at a temporary
 * file, then puts it back and returns the status with the text.
 */
#include "cli/testing/captured.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace cli_testing {

Captured run_captured(cli::Args args) {
  std::fflush(stdout);
  std::cout.flush();
  std::FILE* file = std::tmpfile();
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file), STDOUT_FILENO);
  Captured result{cli::run_command(std::move(args)), ""};
  // Flushed before the descriptor is restored, or buffered text would miss the file.
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::rewind(file);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) result.out.append(buf, n);
  std::fclose(file);
  return result;
}

}  // namespace cli_testing
