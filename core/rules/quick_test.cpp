/*
 * Checks the quick-entry reader from whole lines down to its single steps, mostly with tables of
 * input and expected result. The Quick fixture sets the zone, language and clock that the expected
 * dates and summaries rest on, and some tests set another moment or open a further zone or
 * language scope. Tests of clock and amount need no such setting, since those functions work on
 * the words alone. The moments below are Unix seconds, while the clock scope is given them times
 * 1000.
 */
#include "core/rules/quick.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/dates.h"
#include "core/testing/support.h"

namespace {

using l10n::Lang;
using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TzScope;
using Strings = std::vector<std::string>;

// Wednesday 4 March 2026, 10:00 in Warsaw.
constexpr std::int64_t wednesday_10am = 1772614800;
// The same day at 23:00.
constexpr std::int64_t wednesday_11pm = 1772661600;
// Saturday 28 March 2026, 12:00; clocks go forward at 02:00 the next night.
constexpr std::int64_t before_spring = 1774695600;
// Thursday 31 December 2026, 12:00.
constexpr std::int64_t new_years_eve = 1798714800;

// Unless a test says otherwise, today is Wednesday 2026-03-04 at 10:00 in Warsaw and summaries are
// in English. Changing any of the three values changes the expected results of many rows.
class Quick : public ::testing::Test {
 protected:
  TzScope tz_{"Europe/Warsaw"};
  LangScope lang_{Lang::English};
  ClockScope clock_{wednesday_10am * 1000};

  // Reads the moment from the store, so a test that calls `clock_.set` first moves "today" for the
  // lines that follow.
  QuickParse parse(const std::string& line) { return quick::parse(line, store::now()); }
};

// Rows fill the fields by position, so a new field in the middle would shift them. An empty
// optional means that the line must leave the value unset.
struct Case {
  std::string line;
  std::string text;
  std::optional<std::string> day;
  std::optional<int> time;
  std::optional<int> length;
  bool remind;
  std::string about;
};

TEST_F(Quick, ReadsDaysTimesLengthsAndReminders) {
  // Times are minutes after midnight: "in 90 min" at 10:00 is 600 + 90 = 690. "Gym wednesday"
  // lands a week ahead because today is a Wednesday. In "tomorrow at noon 5pm" the leading chain
  // stops at "at", as "noon" is no clock, and "5pm" alone forms the trailing chain, giving 1020.
  const std::vector<Case> cases = {
      {"Call Ann tomorrow at 3pm for 30 min !remind", "Call Ann", "2026-03-05", 900, 30, true,
       "Tomorrow, 15:00, 30 min, reminder"},
      {"tomorrow Dentist 9:30", "Dentist", "2026-03-05", 570, {}, false, "Tomorrow, 09:30"},
      {"Call Ann #work tomorrow", "Call Ann #work", "2026-03-05", {}, {}, false, "Tomorrow"},
      {"Report in 2 days", "Report", "2026-03-06", {}, {}, false, "Fri 6 Mar"},
      {"Review in 1 week", "Review", "2026-03-11", {}, {}, false, "Wed 11 Mar"},
      {"Call in 90 min", "Call", "2026-03-04", 690, {}, false, "Today, 11:30"},
      {"Call in 2h", "Call", "2026-03-04", 720, {}, false, "Today, 12:00"},
      {"Gym on friday", "Gym", "2026-03-06", {}, {}, false, "Fri 6 Mar"},
      {"Gym wednesday", "Gym", "2026-03-11", {}, {}, false, "Wed 11 Mar"},
      {"Standup today 9 am", "Standup", "2026-03-04", 540, {}, false, "Today, 09:00"},
      {"Lunch @ 12pm for 1 h", "Lunch", {}, 720, 60, false, "12:00, 1 h"},
      {"Lunch at 12:30am for 90 min", "Lunch", {}, 30, 90, false, "00:30, 1 h 30 min"},
      {"Sleep 22:00 for 24 h", "Sleep", {}, 1320, 1440, false, "22:00, 24 h"},
      {"Call TOMORROW AT 3PM !REMIND", "Call", "2026-03-05", 900, {}, true,
       "Tomorrow, 15:00, reminder"},
      {"  Plan   #Work 9:00 ", "Plan #Work", {}, 540, {}, false, "09:00"},
      // A second token of a kind already applied stays in the text.
      {"tomorrow today Call", "today Call", "2026-03-05", {}, {}, false, "Tomorrow"},
      {"Call 7pm in 90 min", "Call in 90 min", {}, 1140, {}, false, "19:00"},
      {"Call tomorrow in 90 min", "Call in 90 min", "2026-03-05", {}, {}, false, "Tomorrow"},
      // Words between the chains stay; "on" without a weekday is plain text.
      {"Carry on tomorrow", "Carry on", "2026-03-05", {}, {}, false, "Tomorrow"},
      {"Meet on 7:30", "Meet on", {}, 450, {}, false, "07:30"},
      {"tomorrow at noon 5pm", "at noon", "2026-03-05", 1020, {}, false, "Tomorrow, 17:00"},
      // A length or reminder without a time drops out, but the day stays.
      {"Swim tomorrow for 30 min", "Swim for 30 min", "2026-03-05", {}, {}, false, "Tomorrow"},
      {"Swim !remind tomorrow", "Swim !remind", "2026-03-05", {}, {}, false, "Tomorrow"},
  };
  // The line is added to each check's message, since a failure inside the loop would not show
  // which row it came from.
  for (const Case& c : cases) {
    const QuickParse q = parse(c.line);
    EXPECT_EQ(q.text, c.text) << c.line;
    EXPECT_EQ(q.day, c.day) << c.line;
    EXPECT_EQ(q.time, c.time) << c.line;
    EXPECT_EQ(q.length, c.length) << c.line;
    EXPECT_EQ(q.remind, c.remind) << c.line;
    EXPECT_EQ(q.about, c.about) << c.line;
  }
}

// Both ways back to the untouched line are covered: nothing used, and nothing but labels or no
// text at all left over. The three-space line shows that white space is not squeezed in this case.
TEST_F(Quick, KeepsTheLineWhenNothingOrEverythingIsRead) {
  const std::vector<std::string> lines = {
      "Buy milk for 30 min",     // no time: the length drops, nothing is used
      "Meet at the station",     // "the" is no clock
      "tomorrow 9am",            // nothing would be left as text
      "#work tomorrow",          // only a label word would be left
      "#work #home at 9:00",     // only label words would be left
      "Call !remind",            // a reminder needs a time
      "Buy 7 apples",            // "7" alone is no clock
      "",
      "   ",
  };
  for (const std::string& line : lines) {
    const QuickParse q = parse(line);
    EXPECT_EQ(q.text, line) << line;
    EXPECT_FALSE(q.day) << line;
    EXPECT_FALSE(q.time) << line;
    EXPECT_FALSE(q.length) << line;
    EXPECT_FALSE(q.remind) << line;
    EXPECT_EQ(q.about, "") << line;
  }
  // The fallback still collects labels, although "tomorrow" was not taken as a day.
  EXPECT_EQ(parse("#work tomorrow").labels, Strings{"work"});
  // Spellings that differ in case count as one label, and the first spelling is kept.
  EXPECT_EQ(parse("Plan #Work and #work").labels, Strings{"Work"});
}

TEST_F(Quick, LabelsComeFromTheText) {
  const QuickParse q = parse("Call Ann #work tomorrow");
  // A label word is part of the chain but is not used up, so it is still in the text when labels
  // are collected.
  EXPECT_EQ(q.labels, Strings{"work"});
  // A label word is read before a weekday or a clock.
  const QuickParse w = parse("Plan #monday 9:00");
  // The chain at the end is "#monday" and "9:00"; the time leaves the text and the label stays.
  EXPECT_EQ(w.text, "Plan #monday");
  EXPECT_EQ(w.labels, Strings{"monday"});
  EXPECT_FALSE(w.day);
}

TEST_F(Quick, InMinutesCrossesMidnight) {
  // 23:00 is minute 1380, and 90 more make 1470, which is minute 30 of the next day.
  clock_.set(wednesday_11pm * 1000);
  const QuickParse q = parse("Call in 90 min");
  EXPECT_EQ(q.day, "2026-03-05");
  EXPECT_EQ(q.time, 30);
  EXPECT_EQ(q.about, "Tomorrow, 00:30");
}

TEST_F(Quick, SkippedHourMovesAnHourLater) {
  clock_.set(before_spring * 1000);
  const QuickParse q = parse("Feed cat tomorrow 2:30");
  EXPECT_EQ(q.day, "2026-03-29");
  // Typed 2:30 is minute 150; the hour from 02:00 to 03:00 is skipped on 29 March, so it becomes
  // 150 + 60 = 210.
  EXPECT_EQ(q.time, 210);
  EXPECT_EQ(q.about, "Tomorrow, 03:30");
  // The same wall time on a day without a change stays.
  EXPECT_EQ(parse("Feed cat 2:30").time, 150);
}

// Whatever the length of the skip, a typed time moves one hour, and the
// reminder the store makes of it falls where a routine's reminder at the
// typed time falls.
TEST_F(Quick, SkippedTimesMoveOneHourInEveryZone) {
  // The zones differ in the size of the skip: one hour in Warsaw, half an hour on Lord Howe and
  // two hours at Troll. The expected time is the typed one plus 60 minutes in each row, for
  // example 2:15 as 135 + 60 = 195.
  struct Case {
    const char* zone;
    const char* now;  // local, the day before the change
    const char* line;
    int time;
    const char* about;
    const char* typed;  // the typed time as a routine's reminder would hold it
  } cases[] = {
      {"Europe/Warsaw", "2026-03-28 12:00", "Feed cat tomorrow 2:30 !remind", 210, "Tomorrow, 03:30, reminder", "02:30"},
      {"Australia/Lord_Howe", "2027-10-02 12:00", "Stretch tomorrow 2:15 !remind", 195, "Tomorrow, 03:15, reminder",
       "02:15"},
      {"Australia/Lord_Howe", "2027-10-02 12:00", "Stretch tomorrow 2:00 !remind", 180, "Tomorrow, 03:00, reminder",
       "02:00"},
      {"Antarctica/Troll", "2026-03-28 12:00", "Log tomorrow 2:30 !remind", 210, "Tomorrow, 03:30, reminder", "02:30"},
  };
  for (const auto& c : cases) {
    // Has to come before the local time is resolved, as the same wall time is a different moment
    // in each zone.
    TzScope tz(c.zone);
    const std::string now(c.now);
    // The row's local time becomes Unix seconds, then milliseconds for the clock.
    clock_.set(*store::resolve_time(now, now.substr(0, 10)) * 1000);
    const QuickParse q = parse(c.line);
    // ASSERT stops the test here, because the optionals are dereferenced below.
    ASSERT_TRUE(q.day) << c.zone << " " << c.line;
    ASSERT_TRUE(q.time) << c.zone << " " << c.line;
    EXPECT_EQ(*q.time, c.time) << c.zone << " " << c.line;
    EXPECT_EQ(q.about, c.about) << c.zone << " " << c.line;
    // The moved time and the typed one are resolved separately and must name the same moment.
    auto planned = store::resolve_time(store::format_minute(*q.time), *q.day);
    auto routine = store::resolve_time(c.typed, *q.day);
    ASSERT_TRUE(planned.ok() && routine.ok()) << c.zone << " " << c.line;
    EXPECT_EQ(*planned, *routine) << c.zone << " " << c.line;
  }
}

// 31 December 2026 is a Thursday, so "friday" is one day ahead and "thursday" seven. Two weeks
// make it 45 December, which the calendar arithmetic carries to 14 January.
TEST_F(Quick, DaysAcrossTheYearEnd) {
  clock_.set(new_years_eve * 1000);
  EXPECT_EQ(parse("Party tomorrow").day, "2027-01-01");
  EXPECT_EQ(parse("Party friday").day, "2027-01-01");
  EXPECT_EQ(parse("Party thursday").day, "2027-01-07");
  EXPECT_EQ(parse("Party in 2 weeks").day, "2027-01-14");
}

TEST(QuickClock, Forms) {
  // `taken` is the number of words used; it is not compared when no time is expected.
  struct ClockCase {
    Strings words;
    std::optional<int> minutes;
    std::size_t taken;
  };
  // The refused forms each break one rule: "7:5" has one minute digit, "123:00" too many hour
  // digits, ":30" no hour, and "7" neither minutes nor am or pm. In "pm pm" the first word already
  // ends in "pm" with no hour before it, which settles the answer. A third word, as in "11 am x",
  // is left alone.
  const std::vector<ClockCase> cases = {
      {{"7", "pm"}, 1140, 2},   {{"7pm"}, 1140, 1},     {{"12am"}, 0, 1},
      {{"12pm"}, 720, 1},       {{"12:30am"}, 30, 1},   {{"1:05", "pm"}, 785, 2},
      {{"9:30"}, 570, 1},       {{"09:30"}, 570, 1},    {{"0:00"}, 0, 1},
      {{"23:59"}, 1439, 1},     {{"11", "am", "x"}, 660, 2},
      {{"0am"}, {}, 0},         {{"13pm"}, {}, 0},      {{"24:00"}, {}, 0},
      {{"7:5"}, {}, 0},         {{"7.30"}, {}, 0},      {{"7"}, {}, 0},
      {{"am"}, {}, 0},          {{"pm", "pm"}, {}, 0},  {{"7:60"}, {}, 0},
      {{"123:00"}, {}, 0},      {{":30"}, {}, 0},       {{"7:30:00"}, {}, 0},
      {{"7:3a"}, {}, 0},        {{"7:30pm"}, 1170, 1},  {{"7", "p.m."}, {}, 0},
      {{"７pm"}, {}, 0},        {{}, {}, 0},
  };
  for (const auto& c : cases) {
    auto got = quick::clock(c.words);
    const std::string shown = c.words.empty() ? "(none)" : c.words[0];
    // ASSERT rather than EXPECT, so that a row with an unexpected time does not go on to read an
    // empty `minutes`.
    ASSERT_EQ(got.has_value(), c.minutes.has_value()) << shown;
    if (got) {
      EXPECT_EQ(got->minutes, *c.minutes) << shown;
      EXPECT_EQ(got->words, c.taken) << shown;
    }
  }
}

TEST(QuickAmount, NumbersAndUnits) {
  struct AmountCase {
    Strings words;
    std::optional<int> number;
    bool in_days;
    std::size_t taken;
  };
  // Numbers are limited as typed, so 999 hours pass as 999 * 60 = 59940 minutes while 1000 minutes
  // do not. The 20-digit number must be refused without overflowing. Units match as whole words,
  // so "months" is not taken for "m", and "-5" fails because it does not begin with a digit.
  const std::vector<AmountCase> cases = {
      {{"30", "min"}, 30, false, 2},  {{"30min"}, 30, false, 1}, {{"1", "minute"}, 1, false, 2},
      {{"2h"}, 120, false, 1},        {{"3", "hrs"}, 180, false, 2}, {{"999", "hours"}, 59940, false, 2},
      {{"3", "days"}, 3, true, 2},    {{"1day"}, 1, true, 1},     {{"2", "weeks"}, 14, true, 2},
      {{"007", "m"}, 7, false, 2},
      {{"0", "min"}, {}, false, 0},   {{"1000", "min"}, {}, false, 0},
      {{"99999999999999999999", "min"}, {}, false, 0},
      {{"5"}, {}, false, 0},          {{"5", "apples"}, {}, false, 0},
      {{"min"}, {}, false, 0},        {{"12x"}, {}, false, 0},    {{"2", "months"}, {}, false, 0},
      {{"-5", "min"}, {}, false, 0},  {{}, {}, false, 0},
  };
  for (const auto& c : cases) {
    auto got = quick::amount(c.words);
    const std::string shown = c.words.empty() ? "(none)" : c.words[0];
    ASSERT_EQ(got.has_value(), c.number.has_value()) << shown;
    if (got) {
      EXPECT_EQ(got->number, *c.number) << shown;
      EXPECT_EQ(got->in_days, c.in_days) << shown;
      EXPECT_EQ(got->words, c.taken) << shown;
    }
  }
}

TEST_F(Quick, LengthNeedsFiveToFourteenFortyMinutes) {
  // The words are already in lower case, so one list serves as both the typed and the lowered
  // words. Position 1 is "for", and an amount in days is no length.
  const Strings words = {"Nap", "for", "2", "days"};
  EXPECT_FALSE(quick::token(words, words, 1, store::now()));
  struct LengthCase {
    Strings words;
    std::optional<int> length;
  };
  // Both ends of the range are included: 5 minutes and 24 h = 1440 pass, 3 minutes and 25 h = 1500
  // do not. "1441m" is refused earlier, by amount, because the typed number is above 999.
  const std::vector<LengthCase> cases = {
      {{"for", "2", "days"}, {}}, {{"for", "3", "min"}, {}},  {{"for", "5", "min"}, 5},
      {{"for", "24", "h"}, 1440}, {{"for", "25", "h"}, {}},   {{"for"}, {}},
      {{"for", "1441m"}, {}},     {{"for", "1h"}, 60},
  };
  for (const auto& c : cases) {
    auto t = quick::token(c.words, c.words, 0, store::now());
    ASSERT_EQ(t.has_value(), c.length.has_value()) << c.words.size();
    if (t) {
      EXPECT_EQ(t->kind, quick::Kind::Length);
      EXPECT_EQ(t->minutes, *c.length);
      // The token must cover the whole phrase, "for" included, or the leftover words would stay in
      // the task's text.
      EXPECT_EQ(t->words, c.words.size());
    }
  }
}

TEST(QuickWeekday, NextSuchDay) {
  // The date arithmetic goes through mktime, which works in the local zone, so the zone is fixed
  // here too.
  TzScope tz("Europe/Warsaw");
  const std::string wednesday = "2026-03-04";
  EXPECT_EQ(quick::weekday(wednesday, "thursday"), "2026-03-05");
  EXPECT_EQ(quick::weekday(wednesday, "sunday"), "2026-03-08");
  EXPECT_EQ(quick::weekday(wednesday, "monday"), "2026-03-09");
  EXPECT_EQ(quick::weekday(wednesday, "tuesday"), "2026-03-10");
  EXPECT_EQ(quick::weekday(wednesday, "wednesday"), "2026-03-11");
  // 27 February 2026 is a Friday; three days on would be 30 February, which becomes 2 March.
  EXPECT_EQ(quick::weekday("2026-02-27", "monday"), "2026-03-02");
  // Weekday names must be written in full.
  EXPECT_EQ(quick::weekday(wednesday, "mon"), std::nullopt);
  EXPECT_EQ(quick::weekday(wednesday, "day"), std::nullopt);
}

// Calls about directly, so it can cover what parse does not produce, such as a length without a
// time.
TEST(QuickAbout, PartsInOrderAndTranslated) {
  TzScope tz("Europe/Warsaw");
  const std::string today = "2026-03-04";
  struct AboutCase {
    Lang lang;
    std::optional<std::string> day;
    std::optional<int> time;
    std::optional<int> length;
    bool remind;
    std::string want;
  };
  // A time of 0 is midnight and must be shown, unlike an absent one. Yesterday has no word of its
  // own and appears as a date.
  const std::vector<AboutCase> cases = {
      {Lang::English, {}, {}, 90, false, "1 h 30 min"},
      {Lang::English, {}, {}, 120, false, "2 h"},
      {Lang::English, {}, {}, 45, false, "45 min"},
      {Lang::English, {}, {}, {}, false, ""},
      {Lang::English, today, 0, {}, false, "Today, 00:00"},
      {Lang::English, "2026-03-05", 900, 30, true, "Tomorrow, 15:00, 30 min, reminder"},
      {Lang::English, "2026-03-06", 1439, {}, false, "Fri 6 Mar, 23:59"},
      {Lang::English, "2026-03-03", {}, {}, false, "Tue 3 Mar"},
      {Lang::Polish, "2026-03-05", 900, 90, true, "Jutro, 15:00, 1 godz. 30 min, przypomnienie"},
      {Lang::Polish, today, {}, 60, false, "Dzisiaj, 1 godz."},
      {Lang::Polish, "2026-03-06", {}, 5, false, "pt. 6 mar, 5 min"},
      {Lang::German, "2026-03-05", 900, 90, true, "Morgen, 15:00, 1 Std. 30 Min., Erinnerung"},
      {Lang::German, "2026-03-06", {}, 20, false, "Fr. 6. März, 20 Min."},
  };
  for (const auto& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(quick::about(today, c.day, c.time, c.length, c.remind), c.want) << c.want;
  }
}

TEST_F(Quick, AboutFollowsTheLanguageWordsDoNot) {
  // Set on top of the fixture's English for this test.
  LangScope de(Lang::German);
  const QuickParse q = parse("Arzt tomorrow at 9am");
  EXPECT_EQ(q.text, "Arzt");
  EXPECT_EQ(q.about, "Morgen, 09:00");
  // "morgen" and "um" are not among the words that are read, even with German chosen, so the
  // summary stays empty.
  EXPECT_EQ(parse("Arzt morgen um 9").about, "");
}

TEST_F(Quick, JsonKeysInOrder) {
  // The label at the end belongs to the trailing chain, so the day, time and length before it
  // still connect to the end of the line.
  const nlohmann::ordered_json j = parse("Call tomorrow 9:00 for 45 min #x");
  // Comparing the dumped string checks the key order as well as the values; this needs
  // ordered_json, since plain nlohmann::json sorts its keys.
  EXPECT_EQ(j.dump(),
            R"({"text":"Call #x","day":"2026-03-05","time":540,"length":45,"remind":false,)"
            R"("labels":["x"],"about":"Tomorrow, 09:00, 45 min"})");
  const nlohmann::ordered_json plain = parse("Buy milk");
  EXPECT_EQ(plain.dump(),
            R"({"text":"Buy milk","day":null,"time":null,"length":null,"remind":false,)"
            R"("labels":[],"about":""})");
}

TEST(QuickShared, TextLinkAndTitle) {
  using Answer = std::optional<std::pair<std::string, std::string>>;
  struct SharedCase {
    std::string text, link, title;
    Answer want;
  };
  const std::string article = "https://example.com/post?id=1";
  const std::string zoom = "https://us02web.zoom.us/j/123";
  // A link inside a longer text is not picked out: "see ..." stays text with an empty url. When
  // the link field is refused, as with the ftp address, the title serves as plain text. The last
  // row uses a no-break space, which counts as white space, so nothing remains.
  const std::vector<SharedCase> cases = {
      {"  Read   this ", "", "", Answer{{"Read this", ""}}},
      {"", "", " Title\tonly ", Answer{{"Title only", ""}}},
      {"Some text", "", "A title", Answer{{"Some text", ""}}},
      {zoom, "", "", Answer{{"Zoom", zoom}}},
      {" " + zoom + "\n", "", "", Answer{{"Zoom", zoom}}},
      {"", "  " + article + " ", "Good post", Answer{{"Good post", article}}},
      {"A note", article, "", Answer{{"A note", article}}},
      {"A note", article, article, Answer{{"A note", article}}},
      {article, article, article, Answer{{"example.com", article}}},
      {"see " + article, "", "", Answer{{"see " + article, ""}}},
      {"", "not a link", "", std::nullopt},
      {"", "ftp://example.com/x", "Old files", Answer{{"Old files", ""}}},
      {"", "", "", std::nullopt},
      {" \n\t", "   ", "\u00a0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quick::shared(c.text, c.link, c.title), c.want) << c.text << "|" << c.link;
  }
}

TEST(QuickShared, CutsToTwoThousandCharacters) {
  // Each "ż" takes two bytes, so a limit counted in bytes would give a different size from the
  // 4000 expected below.
  std::string long_text;
  for (int i = 0; i < 2100; ++i) long_text += "ż";
  auto got = quick::shared(long_text, "", "");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.size(), 4000u);  // 2000 two-byte characters, none cut in half
}

}  // namespace
