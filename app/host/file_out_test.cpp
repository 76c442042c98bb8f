// The host's output stream: every line, a long answer too, leaves in one
// write with its newline, byte for byte the line answer_line gives.
#include "app/host/host.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A stream whose every write the other end receives as one record, so the
// records read back are the writes made.
struct Records {
  int fds[2] = {-1, -1};
  std::FILE* f = nullptr;

  Records() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) std::abort();
    f = ::fdopen(fds[0], "w");
    if (!f) std::abort();
  }
  ~Records() {
    if (f) std::fclose(f);
    ::close(fds[1]);
  }

  // Every record written so far.
  std::vector<std::string> take() {
    std::fclose(f);  // ends the stream, so the last read sees the end
    f = nullptr;
    std::vector<std::string> out;
    std::string buf(1 << 20, '\0');
    for (;;) {
      const ssize_t n = ::recv(fds[1], buf.data(), buf.size(), 0);
      if (n <= 0) break;
      out.emplace_back(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
  }
};

TEST(FileOut, WritesEachLineAndAnswerInOneWriteAsTheLineWouldRead) {
  // Past stdio's buffer of a pipe (4 KiB), which split a line in three.
  std::string big = "[";
  while (big.size() < 60000) big += "\"Errand for the house\",";
  big += "1]";
  struct Case {
    std::string id;
    app::Answer answer;
  } cases[] = {
      {"1", app::Answer::value(big)},
      {"\"a\"", app::Answer::null()},
      {"null", app::Answer::error("The line is not JSON: \"x\".")},
      {"2", app::Answer::value("{}")},
  };
  Records records;
  app::host::FileOut out(records.f);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    out.answer(c.id, c.answer);
    expected.push_back(app::host::answer_line(c.id, c.answer) + "\n");
  }
  const std::string event = app::host::event_line("changed", "*", "null");
  out.line(event);
  expected.push_back(event + "\n");
  std::string long_event(50000, 'x');
  out.line(long_event);
  expected.push_back(long_event + "\n");
  const std::vector<std::string> got = records.take();
  std::vector<std::size_t> got_sizes, expected_sizes;
  for (const auto& r : got) got_sizes.push_back(r.size());
  for (const auto& e : expected) expected_sizes.push_back(e.size());
  ASSERT_EQ(got_sizes, expected_sizes) << "one write for each line, with its newline";
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "line " << i;
}

}  // namespace
