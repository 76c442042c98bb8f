// The place search through the host program: golden transcripts in
// app/host/transcripts/places, each run with the JSON file of the same name
// as the system search's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/testing/transcript.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;

using app::host::host_program;
using app::host::source_dir;

TEST(PlaceSearch, GoldenTranscripts) {
  const fs::path dir = source_dir() / "app" / "host" / "transcripts" / "places";
  // Read once and kept, since a std::string may not be built from the null that getenv returns for
  // an unset variable.
  const char* golden = std::getenv("CORVANE_GOLDEN");
  const bool update = golden && std::string(golden) == "update";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    ++files;
    const std::string text = testing_support::read_file(entry.path());
    const auto t = app::host::read_transcript(text);
    testing_support::TempDir tmp;
    fs::path answer = entry.path();
    answer.replace_extension(".json");
    // The answer goes into the run's directory under one fixed name, whatever the transcript is
    // called: a.txt brings a.json, copied as places.json. A transcript without its JSON file makes
    // copy_file throw.
    fs::copy_file(answer, tmp / "places.json");
    const auto got = app::host::run_transcript(host_program(), t, tmp.path());
    // Updating replaces the expected lines with the new output and skips the comparison.
    if (update) {
      testing_support::write_file(entry.path(), app::host::rewrite_transcript(text, got));
      continue;
    }
    // The expected lines are one flat list, so the output groups are joined in order first.
    std::vector<std::string> flat;
    for (const auto& g : got) flat.insert(flat.end(), g.begin(), g.end());
    EXPECT_EQ(flat, t.expected) << entry.path().filename() << "\n(CORVANE_GOLDEN=update rewrites it; stderr: "
                                << testing_support::read_file(tmp / "stderr.txt") << ")";
  }
  // Guards against passing with no transcript found.
  EXPECT_GT(files, 0);
}

}  // namespace
