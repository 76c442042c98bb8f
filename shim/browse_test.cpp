/*
 * Checks which links cv_browse accepts and what reaches the opener. A script named xdg-open,
 * placed first on PATH, appends its arguments to a file that the test compares with the accepted
 * links. The opener is a separate process, so the test polls that file instead of reading it once.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/testing/support.h"
#include "shim/browse.h"
#include "shim/cv.h"

namespace {

using testing_support::EnvScope;
using testing_support::TempDir;

TEST(Browse, OpensOnlyWebLinksWithAHostByArgumentList) {
  TempDir dir;
  // A stand-in opener that records the arguments it was given, one a line.
  const auto seen = dir / "seen";
  testing_support::write_file(dir / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                                    seen.string() + "'\n");
  ::chmod((dir / "xdg-open").c_str(), 0755);
  EnvScope path("PATH", dir.path().string() + ":/usr/bin:/bin");
  const struct {
    std::string url;
    bool opens;
  } cases[] = {
      {"http://example.org/", true},
      {"HTTPS://accounts.example.com/o/oauth2?x=1&y=$(touch z);rm", true},
      {"https://", false},
      {"http:///path-only", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"-x", false},
      {"--help", false},
      {"", false},
      {std::string("\0https://example.org/", 21), false},  // what a C caller passes: the empty text
      {"example.org", false},
  };
  std::string expected;
  for (const auto& c : cases) {
    EXPECT_EQ(cv_browse(c.url.c_str()), c.opens) << c.url;
    // Refused links add nothing, so an opener started for one would leave an extra line in the
    // record.
    if (c.opens) expected += std::string(c.url.c_str()) + "\n";
    // One at a time, so the record keeps the order.
    for (int i = 0; i < 300 && testing_support::read_file(seen) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The wait above gives up silently after 300 tries of 10 ms, about 3 seconds; a missing line
  // fails here.
  EXPECT_EQ(testing_support::read_file(seen), expected);
  EXPECT_FALSE(cv_browse(nullptr));
  // One accepted link contains $(touch z); a shell expanding it would have created this file.
  EXPECT_FALSE(std::filesystem::exists("z"));
}

TEST(Browse, NoOpenerIsFalse) {
  TempDir dir;
  // Only the empty folder is searched, so the link passes the check and starting the opener fails.
  EnvScope path("PATH", dir.path().string());
  EXPECT_FALSE(cv_browse("https://example.org/"));
}

}  // namespace
