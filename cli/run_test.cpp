// The whole program as a process: exit statuses, standard error, a closed
// pipe and arguments that are not UTF-8; and the process runner itself.
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {

using testing_support::Command;
using testing_support::Finished;

std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

class Run : public ::testing::Test {
 protected:
  Finished corvane(std::vector<std::string> args, bool close_output = false) {
    Command command;
    command.argv = {program()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {{"CORVANE_DB", (dir_ / "corvane.sqlite").string()}, {"TZ", "UTC"}};
    command.close_output = close_output;
    return testing_support::run(command);
  }
  testing_support::TempDir dir_;
};

TEST_F(Run, AClosedPipeEndsQuietly) {
  for (int i = 0; i < 5; ++i) {
    Finished done = corvane({"help"}, true);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.err, "");
  }
}

TEST_F(Run, AnArgumentThatIsNotUtf8IsRefused) {
  Finished done = corvane({"search", "caf\xe9"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "An argument is not valid UTF-8 text.\n");
}

TEST_F(Run, ErrorsAreOneLineAndStatusOne) {
  Finished done = corvane({"nope"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "Unknown command \"nope\". Run: corvane help\n");
}

TEST(Process, ArgvEnvironmentAndInputReachTheProgram) {
  Command command;
  command.argv = {"/bin/sh", "-c", "read line; echo \"$line $GREETING\"; echo oops >&2; exit 3"};
  command.env = {{"GREETING", "world"}};
  command.input = "hello\n";
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.out, "hello world\n");
  EXPECT_EQ(done.err, "oops\n");
  EXPECT_EQ(done.status, 3);
  EXPECT_FALSE(done.signalled);
}

TEST(Process, UnsetVariablesAndSignals) {
  testing_support::EnvScope home("CORVANE_PROBE", "set");
  Command command;
  command.argv = {"/bin/sh", "-c", "echo \"[${CORVANE_PROBE-unset}]\"; kill -TERM $$"};
  command.env = {{"CORVANE_PROBE", std::nullopt}};
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.out, "[unset]\n");
  EXPECT_TRUE(done.signalled);
  EXPECT_EQ(done.status, 128 + SIGTERM);
}

TEST(Process, AProgramThatCannotStart) {
  Command command;
  command.argv = {"/nonexistent/program"};
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.status, 127);
  EXPECT_NE(done.err.find("/nonexistent/program"), std::string::npos);
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  Command command;
  command.argv = {"/bin/cat"};
  command.input = std::string(1 << 20, 'x');
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.out.size(), std::size_t{1} << 20);
  EXPECT_EQ(done.status, 0);
}

}  // namespace
