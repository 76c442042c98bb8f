// The build tool that packs the page folder, run as the build runs it:
// what it refuses, and that the same files always give the same source.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string packer() {
  const char* p = std::getenv("CORVANE_PACK");
  return p ? p : "corvane-pack";
}

// The tool takes the output file, the page folder, then file names relative to that folder; their
// order becomes the order of the table.
testing_support::Finished pack(const fs::path& out, const fs::path& root, std::vector<std::string> files) {
  std::vector<std::string> argv{packer(), out.string(), root.string()};
  argv.insert(argv.end(), files.begin(), files.end());
  return testing_support::run({argv, {}, "", false});
}

TEST(Pack, RefusesWhatCannotBeAKeyOrAFile) {
  TempDir tmp;
  fs::create_directories(tmp / "ui");
  testing_support::write_file(tmp / "ui/a.js", "\"use strict\";\n");
  // It exists beside the folder, so ../secret.txt must be refused for its name: a failed read
  // would give another reason.
  testing_support::write_file(tmp / "secret.txt", "no");
  struct Case {
    std::vector<std::string> files;
    const char* why;
  };
  // The good a.js comes first in two rows, so a refusal later in the list must still leave no
  // output behind.
  const Case cases[] = {
      {{"a.js", "missing.js"}, "cannot read"},
      {{"a.js", "a.js"}, "listed twice"},
      {{"../secret.txt"}, "not a plain file name"},
      {{"/etc/hostname"}, "not a plain file name"},
      {{"a b.js"}, "not a plain file name"},
      {{"a\".js"}, "not a plain file name"},
  };
  for (const Case& c : cases) {
    fs::path out = tmp / "assets.cpp";
    auto done = pack(out, tmp / "ui", c.files);
    EXPECT_EQ(done.status, 1) << c.why;
    EXPECT_NE(done.err.find(c.why), std::string::npos) << done.err;
    EXPECT_FALSE(fs::exists(out)) << c.why;
  }
  // With no files named the tool answers 2, apart from the 1 of a refused file.
  EXPECT_EQ(pack(tmp / "assets.cpp", tmp / "ui", {}).status, 2);
}

TEST(Pack, TheSameFilesGiveTheSameSourceAndAnUnchangedOneIsNotRewritten) {
  TempDir tmp;
  fs::create_directories(tmp / "ui/icons");
  testing_support::write_file(tmp / "ui/index.html", "<!doctype html>\n<title>x</title>\n");
  // The length is explicit because the bytes end in two NULs, which a C string would drop, leaving
  // 8 of the 10.
  testing_support::write_file(tmp / "ui/icons/a.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  testing_support::write_file(tmp / "ui/a.js", "\"use strict\";\n");
  const std::vector<std::string> files{"index.html", "a.js", "icons/a.png"};
  ASSERT_EQ(pack(tmp / "one.cpp", tmp / "ui", files).status, 0);
  ASSERT_EQ(pack(tmp / "two.cpp", tmp / "ui", files).status, 0);
  std::string one = testing_support::read_file(tmp / "one.cpp");
  EXPECT_EQ(one, testing_support::read_file(tmp / "two.cpp"));
  // 16 bytes of the first line and 17 of the second, line ends counted, make 33; a0 and a2 follow
  // the listed order.
  EXPECT_NE(one.find("{\"/index.html\", a0, sizeof a0, 33u}"), std::string::npos) << one;
  EXPECT_NE(one.find("{\"/icons/a.png\", a2, sizeof a2, 10u}"), std::string::npos) << one;
  EXPECT_NE(one.find("kScriptHashCount = 1;"), std::string::npos) << one;
  auto before = fs::last_write_time(tmp / "one.cpp");
  // Lets the clock move on, so that a rewrite would show as a later time; without it an equal time
  // would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(pack(tmp / "one.cpp", tmp / "ui", files).status, 0);
  EXPECT_EQ(fs::last_write_time(tmp / "one.cpp"), before);
}

}  // namespace
