// Every golden transcript under cli/testdata is replayed against the built
// `corvane` and must come out exactly as written. With
// CORVANE_UPDATE_TRANSCRIPTS=1 the files are rewritten with what came out
// instead (read the difference before keeping it).
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/testing/transcript.h"
#include "core/testing/support.h"

namespace {
namespace transcript_test {

namespace fs = std::filesystem;

fs::path source_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(".");
}

fs::path program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? fs::path(bin) : fs::path("corvane");
}

// The first line that differs, with the lines before it, instead of the
// whole of both texts.
std::string first_difference(const std::string& want, const std::string& got) {
  std::vector<std::string> a, b;
  std::string line;
  for (std::istringstream in(want); std::getline(in, line);) a.push_back(line);
  for (std::istringstream in(got); std::getline(in, line);) b.push_back(line);
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::string out = "first difference at line " + std::to_string(i + 1) + ":\n";
  for (std::size_t k = i >= 3 ? i - 3 : 0; k < i; ++k) out += "  " + a[k] + "\n";
  out += "- " + (i < a.size() ? a[i] : std::string("(end)")) + "\n";
  out += "+ " + (i < b.size() ? b[i] : std::string("(end)")) + "\n";
  return out;
}

class Transcript : public ::testing::TestWithParam<fs::path> {};

TEST_P(Transcript, ComesOutAsWritten) {
  testing_support::TzScope zone("UTC");
  const fs::path& file = GetParam();
  const std::string want = testing_support::read_file(file);
  const std::string got = cli_testing::replay(file, program());
  if (std::getenv("CORVANE_UPDATE_TRANSCRIPTS") && got != want) testing_support::write_file(file, got);
  EXPECT_TRUE(got == want) << file.string() << "\n" << first_difference(want, got);
}

std::string name_of(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cli, Transcript,
                         ::testing::ValuesIn(cli_testing::transcripts(source_dir() / "cli" / "testdata")),
                         name_of);

TEST(Words, SplitAsAShellDoes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(cli_testing::words_of("add  Buy milk"), (V{"add", "Buy", "milk"}));
  EXPECT_EQ(cli_testing::words_of("edit 3 'New name'"), (V{"edit", "3", "New name"}));
  EXPECT_EQ(cli_testing::words_of(R"(add "say \"hi\"" a\ b)"), (V{"add", "say \"hi\"", "a b"}));
  EXPECT_EQ(cli_testing::words_of("search ''"), (V{"search", ""}));
}

}  // namespace transcript_test
}  // namespace
