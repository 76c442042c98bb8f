// What reaches a terminal: control characters in printed text (a task's
// text, a place, another device's name) are shown, never obeyed; a pipe
// gets the bytes as they are.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace io_test {

using testing_support::Command;
using testing_support::Finished;

// run_on_terminal hands this to execv, which does not search PATH, so CORVANE_BIN has to hold a
// path to the program.
std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

// Some literals are split, as in "\xc2\x9b" "2J", because a hex escape takes in every hex digit
// that follows and would swallow the 2. The text with a NUL is given its length of 8, or it would
// end at "nul". U+00A0 is the first character past the C1 controls and has to stay.
TEST(VisibleControls, ControlsBecomeEscapesAndEverythingElseStays) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text, ünïcödé and 🐼", "plain text, ünïcödé and 🐼"},
      {"lines\nand\ttabs", "lines\nand\ttabs"},
      {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
      {"\x1b]8;;https://evil.example\x1b\\here\x1b]8;;\x1b\\",
       "\\x1b]8;;https://evil.example\\x1b\\here\\x1b]8;;\\x1b\\"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"back\bspace\rreturn\fform\vtab", "back\\x08space\\x0dreturn\\x0cform\\x0btab"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b" "2J and \xc2\x9d" "0;t\xc2\x9c", "\\u009b2J and \\u009d0;t\\u009c"},
      {"\xc2\x85next line", "\\u0085next line"},
      {"\xc2\xa0no-break space", "\xc2\xa0no-break space"},
      {"stray \x9b" "2J and \xff", "stray \\x9b2J and \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::visible_controls(c.text), c.shown) << c.text;
}

// The program run with its standard output and error on a terminal of its
// own (raw, so what it writes arrives unchanged).
struct OnTerminal {
  std::string out;
  // Stays -1 when no terminal could be opened, so a check for status 0 or 1 fails.
  int status = -1;
};

OnTerminal run_on_terminal(const std::vector<std::string>& args, const std::string& db) {
  termios raw{};
  // Raw mode turns off output processing. Otherwise the terminal would turn each line feed into a
  // carriage return and a line feed.
  cfmakeraw(&raw);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "no terminal: " << errno;
    return {};
  }
  std::vector<std::string> argv = {program()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    // From here to execv only the child is affected, so the environment set below does not leak
    // into the other tests.
    setsid();
    int none = open("/dev/null", O_RDONLY);
    // Standard input is at its end from the start, so the program cannot wait for an answer nobody
    // types.
    dup2(none, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    setenv("CORVANE_DB", db.c_str(), 1);
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C", 1);
    unsetenv("CORVANE_LANG");
    unsetenv("LC_ALL");
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    // execv finds the end of the arguments by this null pointer. The other pointers lead into
    // argv, which must not change after they are taken.
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached only when execv failed. _exit leaves without running the exit handlers and buffer
    // flushes inherited from the test process.
    _exit(127);
  }
  // The parent must give up its own copy of the slave side. While it is open the terminal never
  // counts as closed, and the read loop below would wait forever.
  close(slave);
  OnTerminal done;
  char buf[4096];
  // All output is read before waitpid. A program that had filled the terminal's buffer would block
  // on its write and never exit if it were waited for first.
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      done.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the program and its terminal are gone
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is reported the way a shell does it: signal 11 gives 139.
  done.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return done;
}

class Terminal : public ::testing::Test {
 protected:
  // The counterpart of run_on_terminal: the same program, database and locale, but with its output
  // captured by the test library.
  Finished piped(std::vector<std::string> args) {
    Command command;
    command.argv = {program()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {{"CORVANE_DB", db()}, {"TZ", "UTC"}, {"LANG", "C"}, {"CORVANE_LANG", std::nullopt},
                   {"LC_ALL", std::nullopt}};
    return testing_support::run(command);
  }
  std::string db() const { return (dir_ / "corvane.sqlite").string(); }
  testing_support::TempDir dir_;
};

// Holds an escape sequence ended by BEL, a screen clear, and a C1 control written as two bytes of
// UTF-8. kShown is the same text after visible_controls and has to change with it.
constexpr char kHostile[] = "Pay \x1b]52;c;aGk=\x07 rent \x1b[2J\xc2\x9b" "0m";
constexpr char kShown[] = "Pay \\x1b]52;c;aGk=\\x07 rent \\x1b[2J\\u009b0m";

TEST_F(Terminal, PrintedTextShowsControlsOnATerminalAndKeepsThemInAPipe) {
  // A task added is cleaned of them, but a page typed elsewhere (the
  // editor, another device) keeps what it was given.
  {
    // The store lives only in this block, so it is closed before the program opens the same
    // database.
    auto s = testing_support::open_quiet(db());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->save(store::today(), 0, std::string("- [ ] ") + kHostile + "\n").ok());
  }
  const struct {
    std::vector<std::string> args;
    std::string expected;  // what the terminal shows of the task
  } cases[] = {
      {{"list"}, std::string("[ ] ") + kShown},
      {{"show"}, std::string("- [ ] ") + kShown},
      {{"search", "rent"}, kShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    OnTerminal seen = run_on_terminal(c.args, db());
    EXPECT_EQ(seen.status, 0) << seen.out;
    // The raw bytes must be absent as well as the escapes present, since output holding both forms
    // would pass the last check alone.
    EXPECT_EQ(seen.out.find('\x1b'), std::string::npos) << seen.out;
    EXPECT_EQ(seen.out.find('\x07'), std::string::npos) << seen.out;
    EXPECT_EQ(seen.out.find("\xc2\x9b"), std::string::npos) << seen.out;
    EXPECT_NE(seen.out.find(c.expected), std::string::npos) << seen.out;

    Finished raw = piped(c.args);
    EXPECT_EQ(raw.status, 0);
    // The pipe still delivers the original bytes, so the escapes come from writing to a terminal
    // and not from what was stored.
    EXPECT_NE(raw.out.find(kHostile), std::string::npos) << raw.out;
  }
}

TEST_F(Terminal, ErrorsShowControlsOnATerminal) {
  // No task has this text, so the error message repeats the argument. Standard error shares the
  // terminal with standard output and arrives in seen.out.
  OnTerminal seen = run_on_terminal({"done", "\x1b]0;owned\x07"}, db());
  EXPECT_EQ(seen.status, 1);
  EXPECT_EQ(seen.out.find('\x1b'), std::string::npos) << seen.out;
  EXPECT_NE(seen.out.find("\\x1b]0;owned\\x07"), std::string::npos) << seen.out;

  Finished raw = piped({"done", "\x1b]0;owned\x07"});
  EXPECT_EQ(raw.status, 1);
  EXPECT_NE(raw.err.find("\x1b]0;owned\x07"), std::string::npos) << raw.err;
}

}  // namespace io_test
}  // namespace
