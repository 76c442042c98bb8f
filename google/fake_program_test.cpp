// fake-google, the program: prints its port and authority, serves until its
// standard input ends, and a client that trusts that authority reaches it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "google/http.h"
#include "google/seams.h"

namespace {

TEST(FakeGoogleProgram, PrintsPortAndAuthorityAndServesUntilInputEnds) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child must close its copy of in[1]: while any writer is left, its standard input would
  // never end and waitpid below would hang.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(FAKE_GOOGLE_PROGRAM, FAKE_GOOGLE_PROGRAM, "--client", "abc:def", "--refresh", "1//r", nullptr);
    // Reached only when execl fails; 127 then fails the exit status check.
    _exit(127);
  }
  close(in[0]);
  // Without this the parent would hold a writer of its own, and fgets would wait forever if the
  // program died early.
  close(out[1]);
  FILE* from = fdopen(out[0], "r");
  ASSERT_NE(from, nullptr);
  std::string access, port, pem;
  char line[512];
  while (std::fgets(line, sizeof line, from) != nullptr) {
    std::string l(line);
    // fgets keeps the newline, so the length leaves out the prefix and one more: "port 4711\n" has
    // 10 characters, and 10 - 6 = 4 from offset 5 gives "4711".
    if (l.starts_with("access ")) access = l.substr(7, l.size() - 8);
    else if (l.starts_with("port ")) port = l.substr(5, l.size() - 6);
    else pem += l;
    // The program goes on running with its output open, so reading on to the end of file would
    // block.
    if (l.starts_with("-----END CERTIFICATE-----")) break;
  }
  ASSERT_FALSE(port.empty());
  ASSERT_FALSE(access.empty());
  google::set_trusted_ca_for_testing(pem);
  setenv("no_proxy", "127.0.0.1", 1);
  google::Client client(google::Policy{});
  google::Headers headers;
  headers.push_back(google::header("Authorization", "Bearer " + access));
  google::Sent sent =
      google::send(client, "GET", "https://127.0.0.1:" + port + "/v1/userinfo", headers, {}, 4096);
  ASSERT_TRUE(sent) << sent.error().sentence;
  EXPECT_EQ(sent->status, 200);
  EXPECT_NE(sent->body.text().find("\"email\""), std::string::npos);
  google::set_trusted_ca_for_testing("");

  close(in[1]);  // its input ends: it stops
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(from);
}

}  // namespace
