// One subcommand run inside the test process, so a test can fix the
// store's clock: standard output is caught while it runs.
#pragma once

#include <string>

#include "cli/cli.h"

namespace cli_testing {

struct Captured {
  cli::Status status;
  std::string out;
};

// cli::run_command with standard output sent to a temporary file for the
// call. The database is the one CORVANE_DB names.
Captured run_captured(cli::Args args);

}  // namespace cli_testing
