// The sounds a user can choose for reminders and nudges: each one that is a
// file is one the app finds, a short and distinct PCM wave of its own; the
// two that are not files, and a file that is missing, fall back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "core/testing/support.h"
#include "shim/notify.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvScope;
using testing_support::read_file;
using testing_support::TempDir;

std::uint32_t u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

TEST(Sounds, EveryChoiceThatIsAFileShipsAsAShortWaveOfItsOwn) {
  EnvScope unset("CORVANE_SOUNDS", std::nullopt);
  std::set<std::string> bodies;
  for (const char* name : {"bamboo", "chime", "bell", "drop", "harp"}) {
    SCOPED_TRACE(name);
    const std::string file = shim::notify::notification_sound(name);
    ASSERT_NE(file, "default");
    EXPECT_EQ(fs::path(file).filename(), std::string(name) + ".wav");
    const std::string wav = read_file(file);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(wav, 20), 1);  // PCM
    EXPECT_EQ(u16(wav, 22), 1);  // mono
    const std::uint32_t rate = u32(wav, 24);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(u16(wav, 34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    const std::uint32_t bytes = u32(wav, 40);
    EXPECT_EQ(bytes, wav.size() - 44);
    const double seconds = bytes / 2.0 / rate;
    EXPECT_GE(seconds, 0.1);
    EXPECT_LE(seconds, 2.0);
    // Not silence: some sample reaches a fair loudness.
    int loudest = 0;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
      loudest = std::max(loudest, std::abs(static_cast<int>(static_cast<std::int16_t>(u16(wav, i)))));
    }
    EXPECT_GT(loudest, 8000);
    bodies.insert(wav.substr(44));
  }
  EXPECT_EQ(bodies.size(), 5u);
}

TEST(Sounds, TheChoicesThatAreNoFileAndMissingFilesFallBack) {
  TempDir dir;
  EnvScope folder("CORVANE_SOUNDS", dir.path().string());
  const struct {
    const char* sound;
    const char* played;
  } cases[] = {
      {"none", "none"}, {"default", "default"}, {"chime", "default"}, {"../chime", "default"}, {"", "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(shim::notify::notification_sound(c.sound), c.played) << c.sound;
}

}  // namespace
