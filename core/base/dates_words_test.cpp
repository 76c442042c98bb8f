// Day words, clock times and reminders as the command line types them.
#include <gtest/gtest.h>

#include "core/base/dates.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::TzScope;

// A success gives an empty string, so a case that wrongly resolves fails the comparison instead of
// reaching error(), which asserts that there is one.
std::string error_of(const store::Result<std::string>& r) { return r ? std::string() : r.error().text(); }

TEST(ResolveDate, WordsAndExactDatesOnly) {
  TzScope zone("Europe/Warsaw");
  ClockScope clock(1709290800000);  // 2024-03-01 12:00 in Warsaw
  struct Case {
    const char* word;
    const char* want;  // "" for the bad-date error
  };
  // An empty word counts as today, and yesterday is 29 February because 2024 is a leap year. Words
  // match in lower case only; an impossible day, one-digit parts and a trailing blank are refused.
  const Case cases[] = {{"", "2024-03-01"},          {"today", "2024-03-01"},   {"tomorrow", "2024-03-02"},
                        {"yesterday", "2024-02-29"}, {"2024-03-07", "2024-03-07"}, {"Today", ""},
                        {"2024-02-30", ""},          {"2024-1-5", ""},          {"2024-01-05 ", ""},
                        {"TOMORROW", ""}};
  for (const Case& c : cases) {
    auto got = store::resolve_date(c.word);
    if (*c.want) {
      ASSERT_TRUE(got) << c.word;
      EXPECT_EQ(*got, c.want) << c.word;
    } else {
      EXPECT_EQ(error_of(got), "\"" + std::string(c.word) + "\" is not a date. Use YYYY-MM-DD.") << c.word;
    }
  }
}

TEST(ResolveMinute, ClockTimeWithBlanksAround) {
  EXPECT_EQ(*store::resolve_minute("15:00"), 900);
  // Minutes since midnight, 9 * 60 + 5; a one-digit hour is accepted.
  EXPECT_EQ(*store::resolve_minute(" 9:05 "), 545);
  EXPECT_EQ(*store::resolve_minute("00:00"), 0);
  for (const char* bad : {"24:00", "9.30", "", "15", "15:00:00", "x"}) {
    auto got = store::resolve_minute(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), "\"" + std::string(bad) + "\" is not a time. Use HH:MM.");
  }
}

TEST(ResolveReminder, OnlyLaterThanNow) {
  TzScope zone("UTC");
  ClockScope clock(1709294400000);  // 2024-03-01 12:00 UTC
  // The clock is set in milliseconds, the answer is in seconds: 1709294400 + 60. A bare time takes
  // its day from the second argument.
  EXPECT_EQ(*store::resolve_reminder("12:01", "2024-03-01"), 1709294460);
  EXPECT_EQ(*store::resolve_reminder("2024-03-02 08:00", "2024-03-01"), 1709366400);
  // The present minute already counts as passed. In the last entry the date in the text wins over
  // the second argument, for 23:00 on 1 March would still be ahead.
  for (const char* past : {"12:00", "11:59", "2024-02-29 23:00"}) {
    auto got = store::resolve_reminder(past, "2024-03-01");
    ASSERT_FALSE(got) << past;
    EXPECT_EQ(got.error().text(), "That time has already passed. Choose a later one.");
  }
  EXPECT_EQ(store::resolve_reminder("noon", "2024-03-01").error().text(),
            "\"noon\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM.");
}

}  // namespace
