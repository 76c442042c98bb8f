/*
 * Checks the stored focus length from the file up: where its path points, which contents read as a
 * number, and how a step moves what is stored. The tests work in temporary folders, and steer the
 * path through XDG_STATE_HOME and HOME where they need it.
 */
#include "ext/focus_length.h"

#include <gtest/gtest.h>

#include "core/testing/support.h"
#include "ext/perform.h"

namespace {

using namespace ext;
using testing_support::EnvScope;
using testing_support::TempDir;

TEST(FocusLength, PathFollowsTheStateFolder) {
  TempDir dir;
  {
    EnvScope state("XDG_STATE_HOME", dir.path().string());
    EXPECT_EQ(focus_length_path(), dir.path() / CORVANE_GROUP / "focus-minutes");
  }
  {
    EnvScope state("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
    EnvScope home("HOME", dir.path().string());
    EXPECT_EQ(focus_length_path(), dir.path() / ".local" / "state" / CORVANE_GROUP / "focus-minutes");
  }
  EnvScope state("XDG_STATE_HOME", std::nullopt);
  EnvScope home("HOME", std::nullopt);
  EXPECT_FALSE(focus_length_path());
}

TEST(FocusLength, ReadsOnlyAWholeNumber) {
  TempDir dir;
  const auto file = dir / "focus-minutes";
  EXPECT_FALSE(read_focus_length(file));
  struct Case {
    const char* text;
    std::optional<std::int64_t> read;
  };
  // "3O" ends in a letter, so parsing stops after the 3; the twenty nines overflow 64 bits; the
  // last text fills the 32-byte read buffer.
  const Case cases[] = {{"30\n", 30}, {"30", 30}, {"-5\n", -5}, {"", std::nullopt}, {"3O", std::nullopt},
                        {"30 30", std::nullopt}, {"99999999999999999999", std::nullopt},
                        {"1234567890123456789012345678901234567890", std::nullopt}};
  for (const Case& c : cases) {
    testing_support::write_file(file, c.text);
    EXPECT_EQ(read_focus_length(file), c.read) << c.text;
  }
}

TEST(FocusLength, TheStepperMovesWhatIsStored) {
  TempDir dir;
  EnvScope state("XDG_STATE_HOME", dir.path().string());
  const auto file = *focus_length_path();
  EXPECT_EQ(change_focus_length(5), 30);  // nothing stored: from 25
  EXPECT_EQ(read_focus_length(file), 30);
  EXPECT_EQ(change_focus_length(-5), 25);
  // 200 is outside 5 to 180, so it counts as the default 25 and the step down gives 20, not 195.
  testing_support::write_file(file, "200\n");
  EXPECT_EQ(change_focus_length(-5), 20);
  // 178 + 5 would be 183 and is held at 180, where a further step changes nothing.
  testing_support::write_file(file, "178");
  EXPECT_EQ(change_focus_length(5), 180);
  EXPECT_EQ(change_focus_length(5), 180);
  // Written whole by a rename: no temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(file.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(FocusLength, AnUnwritableFolderStillAnswers) {
  TempDir dir;
  testing_support::write_file(dir / "file", "x");
  // The group folder cannot be created below a regular file, so nothing is saved, yet the answer
  // is still 25 + 5.
  EnvScope state("XDG_STATE_HOME", (dir / "file").string());  // a file where the folder should be
  EXPECT_EQ(change_focus_length(5), 30);
}

}  // namespace
