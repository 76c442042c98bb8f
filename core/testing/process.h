// Running a program as a test's subject: argv as given (no shell), an
// environment built from this process's with changes, text on standard
// input; standard output, standard error and the exit status captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testing_support {

struct Command {
  // argv[0] is a path (a name without "/" is not looked up on PATH).
  std::vector<std::string> argv;
  // Changes to the inherited environment: a value sets, none unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  std::string input{};
  // Close the reading end of standard output at once, as `| head -0` does,
  // so the program's writes fail with a broken pipe.
  bool close_output = false;
};

struct Finished {
  std::string out;
  std::string err;
  // The exit status, or 128 + the signal when a signal ended it.
  int status = -1;
  bool signalled = false;
};

// A started program whose output is being collected.
class Child {
 public:
  // Starts the program; a failure to start fails the test's expectation
  // through the status (127) and a line in `err`.
  explicit Child(const Command& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Sends a signal (for tests that stop a program in the middle).
  void kill(int signal) const;
  // True once the program has ended (or never started); it stays to be
  // collected by finish().
  bool ended() const;
  // Feeds the input, collects both outputs until they close, and waits.
  Finished finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  std::string start_error_;
};

// Starts `command` and waits for it.
Finished run(const Command& command);

}  // namespace testing_support
