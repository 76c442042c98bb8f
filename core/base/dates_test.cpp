/*
 * Pins how the store's date functions read and write local time, mostly through tables of cases
 * run in a loop. Scope objects set the conditions the functions depend on: a time zone, a language
 * for error sentences, or a fixed clock. A scope has to be open before the call it governs, since
 * the functions look these up while they run. Expected moments are written as literal Unix
 * seconds, so a mistake in the date arithmetic cannot cancel itself out between code and test.
 */
#include "core/base/dates.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "core/testing/support.h"

namespace {

using l10n::Lang;
using store::Error;
using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TzScope;

// One hour ahead of UTC in winter and two in summer, so a result computed in UTC by mistake shows
// up as a wrong number.
constexpr const char* kWarsaw = "Europe/Warsaw";

// The parser itself takes one-digit months and days, so "2026-2-05" is refused only because
// writing the parsed date back gives "2026-02-05", which differs from the input. The years 2000
// and 1900 cover both sides of the century leap rule.
TEST(ValidDate, AcceptsOnlyExactRealDates) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2024-02-29", true},   {"2023-02-29", false},  {"2000-02-29", true},   {"1900-02-29", false},
      {"2026-12-31", true},   {"2026-02-30", false},  {"2026-13-01", false},  {"2026-00-10", false},
      {"2026-01-00", false},  {"2026-2-05", false},   {"2026-02-5", false},   {"2026-02-05 ", false},
      {" 2026-02-05", false}, {"12026-01-01", false}, {"026-01-01", false},   {"2026/01/01", false},
      {"tomorrow", false},    {"", false},            {"2026-01-01T", false}, {"0001-01-01", true},
  };
  for (const Case& c : cases) {
    store::Status s = store::valid_date(c.text);
    EXPECT_EQ(s.ok(), c.ok) << c.text;
    if (!s.ok()) {
      EXPECT_EQ(s.error().kind(), Error::Kind::Date) << c.text;
      // The error carries the word as typed, so the trailing blank of "2026-02-05 " has to
      // survive.
      EXPECT_EQ(s.error().value(), c.text);
    }
  }
}

TEST(ValidDate, WordGivesTheDateSentence) {
  LangScope en(Lang::English);
  store::Status s = store::valid_date("soon");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "\"soon\" is not a date. Use YYYY-MM-DD.");
}

// The day argument is read only when the text is not a full date and time by itself; that is why
// "not a day" and an empty day do no harm beside "2026-06-15 09:30".
TEST(ResolveTime, ReadsTimesOfDayAndFullDates) {
  TzScope tz(kWarsaw);
  struct Case {
    const char* text;
    const char* day;
    std::int64_t want;
  };
  // Midnight UTC of that day is 1781481600; 09:30 at two hours ahead is 07:30 UTC, which adds
  // 27000 seconds.
  const std::int64_t june = 1781508600;  // 2026-06-15 09:30 in Warsaw (CEST)
  const Case cases[] = {
      {"09:30", "2026-06-15", june},
      {"  09:30\t", "2026-06-15", june},
      {"\u00a009:30\u202f", "2026-06-15", june},
      {"9:30", "2026-06-15", june},
      {"2026-06-15 09:30", "not a day", june},
      {"2026-06-15T09:30", "", june},
      {" 2026-06-15T09:30 ", "2026-01-01", june},
      {"2024-12-31 23:59", "2026-06-15", 1735685940},
      // Skipped by the spring change (02:00 -> 03:00): one hour later.
      {"02:30", "2026-03-29", 1774747800},
      {"2026-03-29 02:00", "", 1774746000},
      // Twice in the autumn (03:00 -> 02:00): the later instant.
      {"2026-10-25 02:30", "", 1792891800},
      {"02:30", "2026-10-25", 1792891800},
  };
  for (const Case& c : cases) {
    store::Result<std::int64_t> r = store::resolve_time(c.text, c.day);
    // Stops the test at a failed case, so the result is dereferenced below only when it holds a
    // value.
    ASSERT_TRUE(r.ok()) << c.text << " on " << c.day << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.text << " on " << c.day;
  }
}

// The order of attempts decides the sentence: full date and time first, then the day, then the
// time of day. So "9.30" on "someday" complains about the day, while "2026-02-30 10:00" on a good
// day falls through to the time of day and is called not a time. The message quotes the text
// untrimmed.
TEST(ResolveTime, RefusesWithTheRightSentence) {
  TzScope tz(kWarsaw);
  LangScope en(Lang::English);
  struct Case {
    const char* text;
    const char* day;
    Error::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"9.30", "2026-06-15", Error::Kind::Message,
       "\"9.30\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM."},
      {" 9.30 ", "2026-06-15", Error::Kind::Message,
       "\" 9.30 \" is not a time. Use HH:MM or YYYY-MM-DD HH:MM."},
      {"24:00", "2026-06-15", Error::Kind::Message,
       "\"24:00\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM."},
      {"10:60", "2026-06-15", Error::Kind::Message,
       "\"10:60\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM."},
      {"", "2026-06-15", Error::Kind::Message, "\"\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM."},
      {"2026-02-30 10:00", "2026-06-15", Error::Kind::Message,
       "\"2026-02-30 10:00\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM."},
      {"10:00:00", "2026-06-15", Error::Kind::Message,
       "\"10:00:00\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM."},
      {"09:30", "2026-13-01", Error::Kind::Date, "\"2026-13-01\" is not a date. Use YYYY-MM-DD."},
      {"9.30", "someday", Error::Kind::Date, "\"someday\" is not a date. Use YYYY-MM-DD."},
  };
  for (const Case& c : cases) {
    store::Result<std::int64_t> r = store::resolve_time(c.text, c.day);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

// Clock changes of every size: a wall time the clocks skipped is read one
// hour later, as quick entry moves a typed time, whatever the length of the
// skip; one still skipped an hour later is not a time.
TEST(ResolveTime, GapsOfEverySize) {
  struct Case {
    const char* zone;
    const char* text;
    const char* day;
    std::optional<std::int64_t> want;  // none: not a time
  };
  // Moving by a fixed hour means results need not follow the typed order: on Lord Howe 02:29
  // becomes 03:29, a later moment than 02:30, which exists and stays put. At Troll 02:00 and 03:00
  // give the same moment.
  const Case cases[] = {
      // Lord Howe Island moves its clocks by 30 minutes (02:00 -> 02:30).
      {"Australia/Lord_Howe", "01:59", "2026-10-04", 1791041340},
      {"Australia/Lord_Howe", "02:00", "2026-10-04", 1791043200},  // 03:00
      {"Australia/Lord_Howe", "02:15", "2026-10-04", 1791044100},  // 03:15
      {"Australia/Lord_Howe", "02:29", "2026-10-04", 1791044940},  // 03:29
      {"Australia/Lord_Howe", "02:30", "2026-10-04", 1791041400},
      {"Australia/Lord_Howe", "2026-10-04 02:45", "", 1791042300},
      {"Australia/Lord_Howe", "02:15", "2027-10-03", 1822493700},  // 03:15, not 02:45
      {"Australia/Lord_Howe", "2027-10-03T02:15", "", 1822493700},
      // ... and back by 30 minutes: a time met twice is the later one.
      {"Australia/Lord_Howe", "01:45", "2026-04-05", 1775315700},
      // Troll station skips two hours (01:00 -> 03:00).
      {"Antarctica/Troll", "00:59", "2026-03-29", 1774745940},
      {"Antarctica/Troll", "01:00", "2026-03-29", std::nullopt},  // 02:00 is skipped too
      {"Antarctica/Troll", "01:30", "2026-03-29", std::nullopt},
      {"Antarctica/Troll", "02:00", "2026-03-29", 1774746000},  // 03:00
      {"Antarctica/Troll", "02:59", "2026-03-29", 1774749540},  // 03:59
      {"Antarctica/Troll", "03:00", "2026-03-29", 1774746000},
      // Samoa skipped 30 December 2011 entirely; the days around it exist.
      {"Pacific/Apia", "23:59", "2011-12-29", 1325239140},
      {"Pacific/Apia", "00:00", "2011-12-31", 1325239200},
      // A one-hour change moves by one hour.
      {kWarsaw, "02:30", "2026-03-29", 1774747800},
  };
  for (const Case& c : cases) {
    // Opened per case because the zone changes from row to row.
    TzScope tz(c.zone);
    LangScope en(Lang::English);
    store::Result<std::int64_t> r = store::resolve_time(c.text, c.day);
    if (!c.want) {
      ASSERT_FALSE(r.ok()) << c.zone << " " << c.text;
      EXPECT_EQ(r.error().text(), "\"" + std::string(c.text) + "\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM.");
      // Leaves before the lines below, which dereference the expected value this row does not
      // have.
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.zone << " " << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, *c.want) << c.zone << " " << c.text << " on " << c.day;
  }
}

// The whole-day check has to run before the one-hour shift: 23:59 on the skipped day would
// otherwise become 00:59 on 31 December, which exists, and be accepted silently.
TEST(ResolveTime, ADaySkippedEntirelyHasItsOwnSentence) {
  TzScope tz("Pacific/Apia");
  const char* english =
      "The day 2011-12-30 does not exist in this time zone: the clocks skip it entirely. Choose another day.";
  const std::pair<const char*, const char*> cases[] = {
      {"00:00", "2011-12-30"}, {"12:00", "2011-12-30"}, {"23:59", "2011-12-30"}, {"2011-12-30 10:00", ""}};
  for (auto [text, day] : cases) {
    LangScope en(Lang::English);
    store::Result<std::int64_t> r = store::resolve_time(text, day);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().kind(), Error::Kind::Message);
    EXPECT_EQ(r.error().text(), english) << text;
  }
  // The English scope ended with each pass of the loop, so Polish is the only language set here.
  LangScope pl(Lang::Polish);
  store::Result<std::int64_t> r = store::resolve_time("09:00", "2011-12-30");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "W tej strefie czasowej nie ma dnia 2011-12-30 \u2013 zegary go ca\u0142kiem pomijaj\u0105. Wybierz inny dzie\u0144.");
}

TEST(ResolveTime, NotATimeIsTranslatedWhereItIsMade) {
  // The sentence is filled in while resolve_time runs, so the language must be set before that
  // call.
  LangScope pl(Lang::Polish);
  store::Result<std::int64_t> r = store::resolve_time("9.30", "2026-06-15");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "„9.30” nie jest godziną. Użyj formatu GG:MM albo RRRR-MM-DD GG:MM.");
}

TEST(FormatTime, WritesLocalMinutes) {
  TzScope tz(kWarsaw);
  EXPECT_EQ(store::format_time(1781508600), "2026-06-15 09:30");
  // This moment and the next are an hour apart but read the same, because the clocks go back
  // between them. Reading the text again yields the later one.
  EXPECT_EQ(store::format_time(1792888200), "2026-10-25 02:30");
  EXPECT_EQ(store::format_time(1792891800), "2026-10-25 02:30");
  EXPECT_EQ(store::format_time(0), "1970-01-01 01:00");
  EXPECT_EQ(store::format_time(INT64_MAX), "");
  EXPECT_EQ(store::format_time(INT64_MIN), "");
}

// Written dates keep four year digits; a moment outside years 0 to 9999
// has no such text.
TEST(FormatTime, StaysWithinFourDigitYears) {
  // With no offset, the limits fall exactly on the first second of year 0 and the last second of
  // year 9999.
  TzScope tz("UTC");
  const std::pair<std::int64_t, const char*> cases[] = {
      {-62167219200, "0000-01-01 00:00"},
      {-62167219201, ""},
      {-62009366400, "0005-01-01 00:00"},
      {253402300799, "9999-12-31 23:59"},
      {253402300800, ""},
  };
  for (auto [seconds, want] : cases) EXPECT_EQ(store::format_time(seconds), want) << seconds;
}

TEST(Today, DaysFarAwayStopAtTheFourDigitYears) {
  TzScope tz(kWarsaw);
  ClockScope clock(1774740600'000);
  EXPECT_EQ(store::days_ago(100'000'000), "0000-01-01");
  // The count is clamped before it is subtracted, so the extreme 64-bit values cannot overflow the
  // day number.
  EXPECT_EQ(store::days_ago(INT64_MAX), "0000-01-01");
  EXPECT_EQ(store::days_ago(-100'000'000), "9999-12-31");
  EXPECT_EQ(store::days_ago(INT64_MIN), "9999-12-31");
}

// Rounding down keeps negative minutes valid: -1 is hour -1, which wraps to 23, and minute 59.
TEST(FormatMinute, WrapsHoursAtADay) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00"}, {1439, "23:59"}, {1500, "01:00"}, {61, "01:01"}, {1440, "00:00"}, {-1, "23:59"},
  };
  for (auto [minutes, want] : cases) EXPECT_EQ(store::format_minute(minutes), want) << minutes;
}

TEST(Clock, NowRoundsDownToTheSecond) {
  ClockScope clock(1'700'000'000'999);
  EXPECT_EQ(store::now_ms(), 1'700'000'000'999);
  EXPECT_EQ(store::now(), 1'700'000'000);
  clock.set(1'700'000'001'000);
  EXPECT_EQ(store::now(), 1'700'000'001);
  clock.set(-1);
  // One millisecond before the epoch belongs to second -1; plain integer division would give 0.
  EXPECT_EQ(store::now(), -1);
}

TEST(Clock, SystemClockIsBackAfterTheScope) {
  { ClockScope clock(5'000); }
  // A clock still fixed at 5'000 milliseconds would answer 5.
  EXPECT_GT(store::now(), 1'700'000'000);
}

TEST(Today, IsTheLocalDateAndCountsCalendarDays) {
  TzScope tz(kWarsaw);
  // 00:30 on 29 March in Warsaw is still the 28th in UTC.
  ClockScope clock(1774740600'000);
  EXPECT_EQ(store::today(), "2026-03-29");
  // Positive counts go back and negative ones ahead; the rows cross month ends and a year end.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "2026-03-29"},  {1, "2026-03-28"},  {-1, "2026-03-30"},  {-2, "2026-03-31"},
      {29, "2026-02-28"}, {-3, "2026-04-01"}, {365, "2025-03-29"}, {-278, "2027-01-01"},
  };
  for (auto [n, want] : cases) EXPECT_EQ(store::days_ago(n), want) << n;

  // Just after the spring change a day is 23 hours long: the day before is
  // still the 29th, which a 24-hour step would miss.
  clock.set(1774823400'000);  // 2026-03-30 00:30 local
  // Stepping back 86400 seconds would land on 23:30 of the 28th; subtracting from the day number
  // does not.
  EXPECT_EQ(store::days_ago(1), "2026-03-29");
}

}  // namespace
