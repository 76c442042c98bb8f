/*
 * Checks the habit key, the learned usual minute and the two daily check-in minutes against
 * samples small enough to work out by hand. The key is tested with a short table and then against
 * a plain ICU version of the same rule on many random texts. The sample builders turn hours and
 * minutes into seconds of the day, while the expected results are minutes of the day.
 */
#include "core/rules/habit.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/labels.h"
#include "core/base/utf8.h"

namespace {

using Pair = std::pair<std::int64_t, std::int64_t>;

game::Date day(const char* ymd) { return *game::parse_date(ymd); }

game::Moment at(const char* ymd, int h, int m) { return {day(ymd), h * 3600 + m * 60}; }

// 2024-05-06 is a Monday.
std::vector<game::Moment> mondays(std::initializer_list<std::pair<int, int>> times) {
  std::vector<game::Moment> out;
  int week = 0;
  for (auto [h, m] : times) {
    // Each sample lies a week before the previous one, so all fall on a Monday: the third of a
    // list is dated 2024-04-22.
    out.push_back({day("2024-05-06") - std::chrono::days(7 * week++), h * 3600 + m * 60});
  }
  return out;
}

TEST(HabitKey, LettersOnlyLowerCased) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"Call Mom at 9:30 #family", "call mom at family"},
      {"call mom at 10 family!", "call mom at family"},
      {"2024", ""},
      {"Zadzwoń do MAMY", "zadzwoń do mamy"},
      {"Straße fegen", "straße fegen"},
  };
  for (const auto& c : cases) EXPECT_EQ(habit::key(c.text), c.key) << c.text;
}

// The key as it is made for any text: lowered in the root locale, runs of
// alphabetic characters joined by single spaces.
std::string key_by_icu(std::string_view text) {
  const std::string low = labels::lower(text);
  std::string out;
  bool in_run = false;
  std::size_t i = 0;
  while (i < low.size()) {
    const std::size_t start = i;
    const int c = utf8::next(low, i);
    if (c >= 0 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      // The space is added when a later run begins, not when a run ends, so digits or signs at
      // either end leave no blank: "9 a--b!" gives "a b".
      if (!in_run && !out.empty()) out += ' ';
      out.append(low, start, i - start);
      in_run = true;
    } else {
      in_run = false;
    }
  }
  return out;
}

TEST(HabitKey, PlainTextSameAsEveryText) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) text += static_cast<char>(rng() % 128);
    if (round % 5 == 0) text += "\xc5\x82";  // one letter outside ASCII takes the other way
    EXPECT_EQ(habit::key(text), key_by_icu(text)) << text;
  }
}

// The third row crosses midnight: read as -10, 5 and 10 minutes its middle is 5, whereas sorting
// 5, 10 and 1430 would give 10. The last two rows fail for being hours apart and for having only
// two samples.
TEST(HabitLearn, MedianOfATightGroup) {
  struct Case {
    std::vector<game::Moment> samples;
    std::optional<std::int64_t> minute;
  } cases[] = {
      {mondays({{7, 58}, {8, 5}, {8, 11}}), 8 * 60 + 5},
      {mondays({{7, 58}, {8, 2}, {8, 14}}), 8 * 60 + 2},
      {mondays({{23, 50}, {0, 5}, {0, 10}}), 5},
      {mondays({{8, 0}, {12, 0}, {16, 0}}), std::nullopt},
      {mondays({{8, 0}, {8, 5}}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = habit::learn(c.samples, day("2024-05-13"));
    ASSERT_EQ(got.has_value(), c.minute.has_value());
    if (got) {
      EXPECT_EQ(got->minute, *c.minute);
      EXPECT_TRUE(got->weekday);
    }
  }
}

TEST(HabitLearn, SameWeekdayPreferredUnlessTooFew) {
  // Three Mondays at 07:00, four Tuesdays at 19:00.
  std::vector<game::Moment> s = mondays({{7, 0}, {7, 0}, {7, 0}});
  for (int i = 0; i < 4; ++i) s.push_back({day("2024-05-07") - std::chrono::days(7 * i), 19 * 3600});
  auto monday = habit::learn(s, day("2024-05-13"));
  ASSERT_TRUE(monday);
  EXPECT_EQ(monday->minute, 7 * 60);
  EXPECT_EQ(monday->used, 3u);
  EXPECT_TRUE(monday->weekday);
  // A Wednesday has none of its own: all seven are used.
  auto wednesday = habit::learn(s, day("2024-05-15"));
  ASSERT_TRUE(wednesday);
  // Of the seven times in order, the fourth is 19:00, which is minute 1140.
  EXPECT_EQ(wednesday->minute, 19 * 60);
  EXPECT_EQ(wednesday->used, 7u);
  EXPECT_FALSE(wednesday->weekday);
}

TEST(HabitCheckIns, FromTheRhythm) {
  // Nine samples are one short of ten, so 03:00 changes nothing and 13:00 and 17:30 stay.
  std::vector<game::Moment> nine(9, at("2024-05-06", 3, 0));
  EXPECT_EQ(habit::check_ins(nine), Pair(780, 1050));
  std::vector<game::Moment> eight(10, at("2024-05-06", 8, 0));
  EXPECT_EQ(habit::check_ins(eight), Pair(600, 780));
  // p35 = 20:00 and p85 = 23:00.
  std::vector<game::Moment> evening;
  for (int i = 0; i < 4; ++i) evening.push_back(at("2024-05-06", 19, 0));
  for (int i = 0; i < 4; ++i) evening.push_back(at("2024-05-06", 20, 0));
  for (int i = 0; i < 3; ++i) evening.push_back(at("2024-05-06", 23, 0));
  EXPECT_EQ(habit::check_ins(evening), Pair(840, 1230));
}

}  // namespace
