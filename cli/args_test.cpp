// The argument helpers: options, flags, numbers, task references, JSON
// text and label colours.
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "core/store/day.h"
#include "core/base/dates.h"
#include "core/testing/support.h"

namespace {

using cli::Args;
using V = std::vector<std::string>;

// Runs the argument helpers over small tables of cases and compares three things: the error text,
// the value, and the words left in the arguments. Helpers that edit their arguments get a fresh
// vector to work on, so a case cannot disturb the next one. error_of turns success into an empty
// string, which lets one comparison cover both outcomes; the value is read only after that. The
// later tests build a Day by hand or pin the clock and the zone, so no database is needed.
std::string error_of(const cli::Status& s) { return s ? std::string() : s.error().text(); }
template <class T>
std::string error_of(const cli::Result<T>& r) {
  return r ? std::string() : r.error().text();
}

TEST(TakeOption, FirstBeforeDashDashWithWhateverValue) {
  struct Case {
    V args;
    const char* name;
    const char* alias;
    std::optional<std::string> value;
    V rest;
    std::string error;
  };
  // The value is taken whatever it looks like, so "-5" is no option here. With "--at" given twice
  // only the first pair goes, and the second stays for another call. Both "needs a value" rows
  // expect their arguments back whole.
  const Case cases[] = {
      {{"--at", "10:00", "Call"}, "--at", "", "10:00", {"Call"}, ""},
      {{"--at", "10:00", "--at", "11:00", "Call"}, "--at", "", "10:00", {"--at", "11:00", "Call"}, ""},
      {{"Call", "--at", "-5"}, "--at", "", "-5", {"Call"}, ""},
      {{"Buy", "--", "--at", "x"}, "--at", "", std::nullopt, {"Buy", "--", "--at", "x"}, ""},
      {{"done", "-d"}, "-d", "--date", std::nullopt, {"done", "-d"}, "-d needs a value."},
      {{"-d", "--"}, "-d", "--date", std::nullopt, {"-d", "--"}, "-d needs a value."},
      {{"x", "--date", "tomorrow"}, "-d", "--date", "tomorrow", {"x"}, ""},
      {{"-l", "a", "--label", "b"}, "--label", "-l", "a", {"--label", "b"}, ""},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    auto got = cli::take_option(args, c.name, c.alias);
    EXPECT_EQ(error_of(got), c.error) << c.name;
    // A failed result holds no value to compare, but the remaining words are compared in both
    // outcomes.
    if (got) {
      EXPECT_EQ(*got, c.value) << c.name;
    }
    EXPECT_EQ(args, c.rest) << c.name;
  }
}

TEST(RejectUnknownOptions, OnlyDoubleDashBeforeTheFirstDashDash) {
  struct Case {
    V args;
    V rest;
    std::string error;
  };
  // Only the first "--" is a separator: {"--", "--literal", "--"} keeps its second one as text.
  const Case cases[] = {
      {{"--at", "Call"}, {}, "Unknown option \"--at\". To use it as text, write -- before it."},
      {{"-x", "Call"}, {"-x", "Call"}, ""},
      {{"Buy", "--", "--at"}, {"Buy", "--at"}, ""},
      {{"--", "--literal", "--"}, {"--literal", "--"}, ""},
      {{"-"}, {"-"}, ""},
      {{"Call", "--lable"}, {}, "Unknown option \"--lable\". To use it as text, write -- before it."},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    auto ok = cli::reject_unknown_options(args);
    EXPECT_EQ(error_of(ok), c.error);
    // The remaining words count only on success, so the empty rest in the two error rows asserts
    // nothing.
    if (ok) {
      EXPECT_EQ(args, c.rest);
    }
  }
}

TEST(LabelOptions, EveryValueInOrderThenTheCheck) {
  // Both spellings feed one list in typed order, and the date is left over for the caller.
  Args args = {"--label", "work", "-l", "home", "2024-03-01"};
  auto names = cli::label_options(args);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (V{"work", "home"}));
  EXPECT_EQ(args, (V{"2024-03-01"}));
  // Options match by exact text, so the misspelt one is not taken, the loop ends with no names,
  // and the closing check reports it.
  Args typo = {"--lable", "work"};
  EXPECT_EQ(error_of(cli::label_options(typo)), "Unknown option \"--lable\". To use it as text, write -- before it.");
}

TEST(MinutesOption, SignedDecimalOrItsOwnMessage) {
  struct Case {
    V args;
    std::optional<std::int64_t> value;
    std::string error;
  };
  // A missing option is a success without a value, unlike "--minutes" with nothing after it.
  // Negative numbers pass, so a caller that needs a positive length must check that itself. The
  // twenty-digit number exceeds 64 bits and is refused, not wrapped.
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"--minutes", "45"}, 45, ""},
      {{"--minutes", "+5"}, 5, ""},
      {{"--minutes", "-3"}, -3, ""},
      {{"--minutes", "-"}, std::nullopt, "\"-\" is not a number of minutes."},
      {{"--minutes", "4.5"}, std::nullopt, "\"4.5\" is not a number of minutes."},
      {{"--minutes", "99999999999999999999"}, std::nullopt, "\"99999999999999999999\" is not a number of minutes."},
      {{"--minutes"}, std::nullopt, "--minutes needs a value."},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    auto got = cli::minutes_option(args);
    EXPECT_EQ(error_of(got), c.error);
    if (got) {
      EXPECT_EQ(*got, c.value);
    }
  }
}

TEST(Numbers, SixtyFourBitsWithASignAndNothingElse) {
  EXPECT_EQ(cli::parse_id("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(cli::parse_id("-9223372036854775808"), INT64_MIN);
  // One above INT64_MAX gives no value instead of wrapping round to a negative number.
  EXPECT_EQ(cli::parse_id("9223372036854775808"), std::nullopt);
  EXPECT_EQ(cli::parse_id("+0"), 0);
  // A lone sign, blanks, hex and exponents are all refused, and so is the last entry, a digit from
  // another script.
  for (const char* bad : {"", "+", "-", " 1", "1 ", "0x10", "1e3", "١"}) EXPECT_EQ(cli::parse_id(bad), std::nullopt) << bad;
  EXPECT_EQ(error_of(cli::integer_of("")), "A number was expected, but nothing was given.");
  EXPECT_EQ(error_of(cli::integer_of("4x")), "\"4x\" is not a number: it holds a character that is not a digit.");
  // Overflow has its own messages, split by sign, apart from the one for a wrong character.
  EXPECT_EQ(error_of(cli::integer_of("9223372036854775808")), "\"9223372036854775808\" is too large for a number.");
  EXPECT_EQ(error_of(cli::integer_of("-9223372036854775809")), "\"-9223372036854775809\" is too small for a number.");
  EXPECT_EQ(error_of(cli::version_number("x")), "\"x\" is not a version number.");
  EXPECT_EQ(error_of(cli::routine_id({"pause"})), "Give the routine's id (see: corvane routines).");
  EXPECT_EQ(error_of(cli::routine_id({"pause", "x"})), "Give the routine's id (see: corvane routines).");
  // The id is the second word; the third is ignored.
  EXPECT_EQ(*cli::routine_id({"pause", "7", "x"}), 7);
}

TEST(Flags, FoundByExactText) {
  Args args = {"a", "--yes", "b", "--yes", "--strip"};
  EXPECT_TRUE(cli::has_yes(args));
  EXPECT_TRUE(cli::has_strip(args));
  cli::drop_yes(args);
  EXPECT_EQ(args, (V{"a", "b", "--strip"}));
  EXPECT_FALSE(cli::has_yes(args));
  // With two separators the position is that of the first, counted from zero.
  EXPECT_EQ(cli::dashdash_position({"a", "--", "--"}), 1u);
  EXPECT_EQ(cli::literal_position({"a", "--literal"}), 1u);
  EXPECT_EQ(cli::literal_position({"a"}), std::nullopt);
  EXPECT_EQ(cli::joined({}), "");
  EXPECT_EQ(cli::joined({"Buy", "milk"}), "Buy milk");
  EXPECT_EQ(cli::off_to_empty("off"), "");
  EXPECT_EQ(cli::off_to_empty("Off"), "Off");
}

// Builds a day whose task indexes equal their positions from zero, which is what the lookups below
// are compared with.
store::Day day_of(const std::vector<std::string>& texts) {
  store::Day day;
  day.date = "2024-03-01";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    md::Task task;
    task.index = i;
    task.text = texts[i];
    day.tasks.push_back(task);
  }
  return day;
}

TEST(FindTask, ExactTextWinsOverTheNumber) {
  const store::Day day = day_of({"Buy milk", "3", "2"});
  struct Case {
    const char* reference;
    std::optional<std::size_t> index;
  };
  // Texts that look like numbers show which rule wins. "3" is the second task's text, so it gives
  // index 1 and not the third task; "2" likewise gives index 2. No task reads "1", so it counts
  // from one and gives index 0. "0", "-1" and "4" fall outside the three tasks, and text matching
  // respects case.
  const Case cases[] = {{"3", 1}, {"2", 2}, {"1", 0}, {"+1", 0}, {"Buy milk", 0},
                        {"0", std::nullopt}, {"-1", std::nullopt}, {"4", std::nullopt},
                        {"buy milk", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    auto got = cli::find_task(day, c.reference);
    if (c.index) {
      ASSERT_TRUE(got) << c.reference;
      EXPECT_EQ(got->index, *c.index) << c.reference;
      EXPECT_EQ(got->text, day.tasks[*c.index].text);
    } else {
      EXPECT_EQ(error_of(got), "No task \"" + std::string(c.reference) + "\" on 2024-03-01.");
    }
  }
}

TEST(TaskByText, TextOrItsCleanedFormButNoNumbers) {
  const store::Day day = day_of({"Buy milk", "Call"});
  EXPECT_EQ(cli::task_by_text(day, "Call")->index, 1u);
  // The reference is cleaned before it is compared: the checkbox prefix goes and the double blank
  // becomes one.
  EXPECT_EQ(cli::task_by_text(day, "- [ ] Buy  milk")->index, 0u);
  // A first task exists, yet "1" does not find it, because this lookup has no fallback to numbers.
  EXPECT_EQ(error_of(cli::task_by_text(day, "1")), "No task \"1\" on that day. It may have been edited or moved.");
}

TEST(LabelColor, PaletteByTheHashOfTheLowerCaseName) {
  EXPECT_EQ(cli::label_color("", std::nullopt), "red");
  EXPECT_EQ(cli::label_color("work", std::nullopt), cli::label_color("WORK", std::nullopt));
  EXPECT_EQ(cli::label_color("Work", std::nullopt), cli::label_color("work", std::nullopt));
  // A colour given explicitly wins over the hash.
  EXPECT_EQ(cli::label_color("work", std::string("#112233")), "#112233");
  // FNV-1a of "work" is 0x6f9ad4e7 (worked by hand: XOR, then multiply).
  std::uint32_t h = 2166136261u;
  // The unsigned 32-bit product wraps, as the hash requires. Only the low three bits matter to h %
  // 8: from 5 they go to 6, 3, 3 and 0 over the four letters, so "work" takes palette entry 0.
  for (char c : std::string("work")) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  EXPECT_EQ(cli::label_color("work", std::nullopt), std::string(cli::kPalette[h % 8]));
}

TEST(JsonOf, OneValueWithBlanksAround) {
  EXPECT_EQ(*cli::json_of(" {\"a\": 1} \n"), nlohmann::json({{"a", 1}}));
  EXPECT_EQ(*cli::json_of("\"x\""), nlohmann::json("x"));
  EXPECT_FALSE(cli::json_of("{} x"));
  EXPECT_FALSE(cli::json_of(""));
  // A hundred open brackets pass the limit of 64, so the depth message comes back and not a syntax
  // error.
  EXPECT_EQ(error_of(cli::json_of(std::string(100, '['))), "The JSON text nests too deeply (64 levels at most).");
  const std::string why = error_of(cli::json_of("{,}"));
  EXPECT_FALSE(why.empty());
  // The library starts its exception texts with this tag, which must not reach the user.
  EXPECT_FALSE(why.starts_with("[json.exception"));
}

TEST(Dates, WordsAndExactDates) {
  testing_support::TzScope zone("UTC");
  testing_support::ClockScope clock(1709251200000);  // 2024-03-01 00:00 UTC
  EXPECT_EQ(*cli::date_of(""), "2024-03-01");
  EXPECT_EQ(*cli::date_of("tomorrow"), "2024-03-02");
  EXPECT_EQ(*cli::date_or(std::nullopt, "9999-12-31"), "9999-12-31");
  // Without a date the range starts six days back, making seven days with today; 2024 is a leap
  // year, so February 29 is one of them.
  EXPECT_EQ(*cli::tracked_from(std::nullopt), "2024-02-24");
  EXPECT_EQ(error_of(cli::date_of("Today")), "\"Today\" is not a date. Use YYYY-MM-DD.");
}

}  // namespace
