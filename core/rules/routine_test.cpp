/*
 * Checks routine rules from JSON text through to calendar dates: reading and writing, the tests of
 * a rule and their messages, matching single days, and searching for the next ones. Small helpers
 * turn short texts into rules and dates, and tables of cases hold the expected words or days.
 * Searching is cross-checked against counting: the dates next() returns are compared with a Tally
 * asked about the same days one by one, first for a written table in three time zones, then for
 * random rules. Refusals can be translated text, so tests that compare them set a language before
 * they parse.
 */
#include "core/rules/routine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/support.h"

namespace {
namespace routine_test {

using routine::Date;
using routine::Rule;
using routine::Unit;
using testing_support::LangScope;
using testing_support::TzScope;

// A bad text fails the test but still yields a default date, because reading an empty optional
// would be undefined behaviour. The test then goes on with a wrong date, so the first reported
// failure is the one to look at.
Date d(std::string_view text) {
  auto date = routine::read_date(text);
  EXPECT_TRUE(date) << text;
  return date.value_or(Date{});
}

std::vector<std::string> texts(const std::vector<Date>& dates) {
  std::vector<std::string> out;
  for (const auto& x : dates) out.push_back(routine::format_date(x));
  return out;
}

// Goes through parse(), so the rule has passed check() as well as the reader. Tests that need a
// rule the checks refuse must change a field afterwards or use from_json().
Rule rule(std::string_view json) {
  auto r = Rule::parse(json);
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error());
  return r ? *r : Rule{};
}

// Returns the reason for a refusal. If the text is accepted after all, the empty string it returns
// also fails the caller's comparison, so the case is reported with its expected message.
std::string refusal(std::string_view json) {
  auto r = Rule::parse(json);
  EXPECT_FALSE(r) << json;
  return r ? "" : r.error();
}

// ---- Reading and writing ----

TEST(RuleJson, FillsDefaultsAndWritesEveryKeyInOrder) {
  // The keys are given with the start before the unit, so the dump below shows that the output
  // follows field order and not input order.
  Rule r = rule(R"({"start":"2026-03-01","unit":"day"})");
  EXPECT_EQ(r.unit, Unit::Day);
  EXPECT_EQ(r.every, 1u);
  EXPECT_EQ(r.dump(),
            R"({"unit":"day","every":1,"weekdays":[],"month_days":[],"nth":[],"months":[],"start":"2026-03-01",)"
            R"("until":null,"times":null})");
  // The rule stays valid with both changes: it repeats in days, has no lists and no count, and
  // ends after its start. It has to be valid, since read() below checks it again before the two
  // can be compared.
  r.after = true;
  r.until = d("2026-04-01");
  EXPECT_EQ(r.dump(),
            R"({"unit":"day","every":1,"weekdays":[],"month_days":[],"nth":[],"months":[],"start":"2026-03-01",)"
            R"("until":"2026-04-01","times":null,"after":true})");
  EXPECT_EQ(Rule::read(r.dump()), r);
}

TEST(RuleJson, WritesTheListsAndReadsThemBack) {
  Rule r = rule(R"({"unit":"week","every":2,"weekdays":[1,5],"start":"2026-01-07"})");
  EXPECT_EQ(r.dump(),
            R"({"unit":"week","every":2,"weekdays":[1,5],"month_days":[],"nth":[],"months":[],)"
            R"("start":"2026-01-07","until":null,"times":null})");
  EXPECT_EQ(Rule::read(r.dump()), r);
}

// One refused text and the exact message expected for it, shared by the tables for the reader's
// refusals and for the rule's own.
struct Refused {
  const char* json;
  const char* message;
};

TEST(RuleJson, RefusesWhatIsNoRuleWithTheReadersWords) {
  // The messages are compared whole, so small differences in input matter. With two brackets the
  // weekday list holds a sequence where an integer belongs; a third bracket makes four levels
  // counting the object, and the depth limit answers instead. An empty object names the unit, not
  // the start, as missing. Byte positions count from 1: the object closes at byte 35, a space
  // follows, and the stray letter is byte 37.
  const Refused cases[] = {
      {R"({"unit":"day","Every":1,"start":"2026-03-01"})",
       R"(unknown field "Every", expected one of `unit`, `every`, `weekdays`, `month_days`, `nth`, `months`, )"
       "`start`, `until`, `times`, `after`"},
      {R"({"unit":"day","unit":"week","start":"2026-03-01"})", R"(duplicate field "unit")"},
      {R"({"unit":"day","start":"2026-03-01","start":"2026-03-02"})", R"(duplicate field "start")"},
      {R"({"start":"2026-03-01"})", "missing field `unit`"},
      {R"({"unit":"day"})", "missing field `start`"},
      {R"({})", "missing field `unit`"},
      {R"({"unit":"weekly","start":"2026-03-01"})",
       R"(unknown variant "weekly", expected one of `day`, `week`, `month`, `year`)"},
      {R"({"unit":"Week","start":"2026-03-01"})",
       R"(unknown variant "Week", expected one of `day`, `week`, `month`, `year`)"},
      {R"({"unit":1,"start":"2026-03-01"})", "invalid type: integer `1`, expected one of `day`, `week`, `month`, `year`"},
      {R"({"unit":"day","every":1.5,"start":"2026-03-01"})", "invalid type: floating point `1.5`, expected an integer"},
      {R"({"unit":"day","every":"2","start":"2026-03-01"})", R"(invalid type: string "2", expected an integer)"},
      {R"({"unit":"day","weekdays":null,"start":"2026-03-01"})", "invalid type: null, expected a sequence"},
      {R"({"unit":"day","weekdays":[[1]],"start":"2026-03-01"})", "invalid type: sequence, expected an integer"},
      {R"({"unit":"day","after":null,"start":"2026-03-01"})", "invalid type: null, expected a boolean"},
      {R"({"unit":"day","start":20260301})", R"(invalid type: integer `20260301`, expected a date "YYYY-MM-DD")"},
      {R"({"unit":"day","start":"2026-03"})", "premature end of input"},
      {R"({"unit":"day","start":"2026-3-01"})", "input contains invalid characters"},
      {R"({"unit":"day","start":"2026-03-011"})", "trailing input"},
      {R"({"unit":"day","start":"2026-02-30"})", "input is out of range"},
      {R"({"unit":"day","start":"2026-13-01"})", "input is out of range"},
      {R"({"unit":"day","start":"2026-03-01","until":"tomorrow"})", "input contains invalid characters"},
      {R"(["day",1])", "invalid type: sequence, expected struct Rule"},
      {R"("day")", R"(invalid type: string "day", expected struct Rule)"},
      {R"({"unit":"day","start":"2026-03-01")", "premature end of input"},
      {R"({"unit":"day","start":"2026-03-01"} x)", "invalid JSON at byte 37"},
      {R"({"unit":"day","weekdays":[[[1]]],"start":"2026-03-01"})", "invalid rule: nested too deeply"},
  };
  LangScope lang(l10n::Lang::English);
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.json), c.message) << c.json;
    // read() must refuse the same texts as parse(), though it gives no reason.
    EXPECT_FALSE(Rule::read(c.json)) << c.json;
  }
}

// The words the pages look for to tell a rule still being typed from a
// wrong one.
TEST(RuleJson, AnIncompleteRuleSaysSo) {
  // In order, these lack the start, stop in the middle of the date, and give the start the wrong
  // type. One of the three words is enough, so the rest of the message may change without breaking
  // this test.
  for (const char* json : {R"({"unit":"day"})", R"({"unit":"day","start":"2026-0"})", R"({"unit":"day","start":2})"}) {
    const std::string why = refusal(json);
    EXPECT_TRUE(why.find("missing") != std::string::npos || why.find("premature") != std::string::npos ||
                why.find("invalid") != std::string::npos)
        << why;
  }
}

// Numbers beyond what a field holds, and lists longer than any rule needs,
// are refused with the rule's own message for that field.
TEST(RuleJson, ValuesARuleCannotHoldGetTheRulesOwnMessage) {
  // Several numbers sit just past an integer width, where a plain narrowing would turn them into
  // something acceptable: 4294967297 is 2^32 + 1 and would wrap to weekday 1 in 32 bits.
  // 2147483648 is one more than a signed 32-bit value holds, and 9223372036854775808 one more than
  // a signed 64-bit value. 1e400 is too large for a double, yet the answer is still the message of
  // the field and not a JSON error.
  const Refused cases[] = {
      {R"({"unit":"day","every":1e400,"start":"2026-03-01"})", "Repeat every 1 to 999."},
      {R"({"unit":"day","every":-1e400,"start":"2026-03-01"})", "Repeat every 1 to 999."},
      {R"({"unit":"day","every":99999999999999999999999,"start":"2026-03-01"})", "Repeat every 1 to 999."},
      {R"({"unit":"day","every":18446744073709551615,"start":"2026-03-01"})", "Repeat every 1 to 999."},
      {R"({"unit":"day","every":-3,"start":"2026-03-01"})", "Repeat every 1 to 999."},
      {R"({"unit":"day","every":0,"start":"2026-03-01"})", "Repeat every 1 to 999."},
      {R"({"unit":"day","weekdays":[1,4294967297],"start":"2026-03-01"})", "Weekdays go from 1 (Monday) to 7 (Sunday)."},
      {R"({"unit":"day","weekdays":[-1],"start":"2026-03-01"})", "Weekdays go from 1 (Monday) to 7 (Sunday)."},
      {R"({"unit":"month","month_days":[2147483648],"start":"2026-03-01"})",
       "Days of the month go from 1 to 31, or -1 for the last."},
      {R"({"unit":"month","weekdays":[1],"nth":[1e300],"start":"2026-03-01"})",
       "Use 1 to 5, or -1 for the last, to pick a weekday of the month."},
      {R"({"unit":"month","months":[1e999],"start":"2026-03-01"})", "Months go from 1 to 12."},
      {R"({"unit":"day","times":9223372036854775808,"start":"2026-03-01"})", "It can end after 1 to 10000 times."},
      {R"({"unit":"day","times":1e400,"start":"2026-03-01"})", "It can end after 1 to 10000 times."},
  };
  LangScope lang(l10n::Lang::English);
  for (const auto& c : cases) EXPECT_EQ(refusal(c.json), c.message) << c.json;

  // Builds a list of 65 entries, a 1 followed by 64 twos. Each is a valid weekday, so it is the
  // length alone that gets the list refused.
  std::string long_list = R"({"unit":"week","weekdays":[1)";
  for (int i = 0; i < 64; ++i) long_list += ",2";
  long_list += R"(],"start":"2026-03-01"})";
  EXPECT_EQ(refusal(long_list), "Weekdays go from 1 (Monday) to 7 (Sunday).");

  // JSON text has no way to write NaN or infinity, so these values go in through from_json().
  // Reading must succeed and leave a value that check() then refuses; converting such a double
  // straight to an integer would be undefined behaviour.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(), 1e30}) {
    nlohmann::json v = {{"unit", "day"}, {"start", "2026-03-01"}, {"every", odd}};
    auto r = Rule::from_json(v);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->check().error(), "Repeat every 1 to 999.");
  }
  // Blank text would otherwise be a premature end, so this answer shows that the size is tested
  // before the content is parsed.
  EXPECT_EQ(refusal(std::string(70'000, ' ')), "invalid rule: longer than 65536 bytes");
  // At 10000 bytes this is under the size limit, so the nesting limit has to catch it. The
  // brackets are also left open, but depth is reported first.
  EXPECT_EQ(refusal(std::string(10'000, '[')), "invalid rule: nested too deeply");
}

// ---- Checking ----

TEST(RuleCheck, EachFailureHasItsMessage) {
  // Values just outside a range sit here beside combinations that are wrong only together. The
  // last case repeats monthly in February from March 2026 and ends on 2027-01-31; its first
  // possible day would be 2027-02-01, one day too late. In the case before it, the first fifth
  // Monday of February after the start is 2044-02-29, eighteen years on.
  const Refused cases[] = {
      {R"({"unit":"day","every":1000,"start":"2026-03-01"})", "Repeat every 1 to 999."},
      {R"({"unit":"week","weekdays":[0],"start":"2026-03-01"})", "Weekdays go from 1 (Monday) to 7 (Sunday)."},
      {R"({"unit":"week","weekdays":[8],"start":"2026-03-01"})", "Weekdays go from 1 (Monday) to 7 (Sunday)."},
      {R"({"unit":"month","month_days":[32],"start":"2026-03-01"})", "Days of the month go from 1 to 31, or -1 for the last."},
      {R"({"unit":"month","month_days":[-2],"start":"2026-03-01"})", "Days of the month go from 1 to 31, or -1 for the last."},
      {R"({"unit":"month","weekdays":[1],"nth":[6],"start":"2026-03-01"})",
       "Use 1 to 5, or -1 for the last, to pick a weekday of the month."},
      {R"({"unit":"month","nth":[2],"start":"2026-03-01"})", "Choose which weekday of the month."},
      {R"({"unit":"year","months":[13],"start":"2026-03-01"})", "Months go from 1 to 12."},
      {R"({"unit":"day","times":0,"start":"2026-03-01"})", "It can end after 1 to 10000 times."},
      {R"({"unit":"day","times":10001,"start":"2026-03-01"})", "It can end after 1 to 10000 times."},
      {R"({"unit":"day","start":"1899-12-31"})", "Choose a start date between 1900 and 9000."},
      {R"({"unit":"day","start":"9001-01-01"})", "Choose a start date between 1900 and 9000."},
      {R"({"unit":"day","start":"2026-03-01","until":"2026-02-28"})", "It ends before it starts."},
      {R"({"unit":"week","after":true,"start":"2026-03-01"})",
       "After finishing, a routine repeats in days, with no weekdays, months or count."},
      {R"({"unit":"day","after":true,"times":3,"start":"2026-03-01"})",
       "After finishing, a routine repeats in days, with no weekdays, months or count."},
      {R"({"unit":"day","after":true,"months":[3],"start":"2026-03-01"})",
       "After finishing, a routine repeats in days, with no weekdays, months or count."},
      {R"({"unit":"month","weekdays":[1],"nth":[5],"months":[2],"start":"2026-01-01"})",
       "These choices never fall on a real day."},
      {R"({"unit":"month","months":[2],"start":"2026-03-01","until":"2027-01-31"})",
       "These choices never fall on a real day."},
  };
  LangScope lang(l10n::Lang::English);
  for (const auto& c : cases) EXPECT_EQ(refusal(c.json), c.message) << c.json;
}

TEST(RuleCheck, MessagesAreInTheCurrentLanguage) {
  Rule r = rule(R"({"unit":"day","start":"2026-03-01"})");
  // Set after parsing, because parse() would refuse a zero here.
  r.every = 0;
  LangScope pl(l10n::Lang::Polish);
  EXPECT_EQ(r.check().error(), "Odstęp powtarzania musi wynosić od 1 do 999.");
  // This scope opens while the Polish one is still alive, and the newer one decides. The same rule
  // gives another text, so the message is made when check() runs and not kept from before.
  LangScope de(l10n::Lang::German);
  EXPECT_EQ(r.check().error(), "Der Abstand der Wiederholung muss zwischen 1 und 999 liegen.");
}

TEST(RuleCheck, AFifthMondayOfFebruaryWithinReachIsAccepted) {
  // 29 February 2044 is a Monday; from 2040 it lies within the search.
  Rule r = rule(R"({"unit":"month","weekdays":[1],"nth":[5],"months":[2],"start":"2040-01-01"})");
  // Two dates are asked for and one comes back: 29 February next falls on a Monday in 2072, far
  // beyond the miss limit.
  EXPECT_EQ(texts(r.next(d("2040-01-01"), 2)), (std::vector<std::string>{"2044-02-29"}));
}

// ---- Matching and the next dates ----

struct Walk {
  const char* json;
  // The day the search begins, which may lie before the rule's start or long after it.
  const char* from;
  std::size_t count;
  // The whole expected result. Fewer dates than the count mean that the rule ended, except where
  // the count itself is 0.
  std::vector<std::string> dates;
};

// Steps are counted from the start even through days that other conditions exclude. Every 3 days
// in summer from 2026-01-01 first gives 3 June, which is 153 days on, or 51 steps; 1 June is 151
// days on and does not fit. Every 2 days on Mondays from 2 March skips the 9th, 7 days on, and
// takes the 16th, 14 days on. A day of the month too large for its month moves to the last day,
// but a fifth weekday that does not exist is skipped.
const Walk kWalks[] = {
    // Every unit and `every`.
    {R"({"unit":"day","start":"2026-03-01"})", "2026-03-01", 3, {"2026-03-01", "2026-03-02", "2026-03-03"}},
    {R"({"unit":"day","every":3,"start":"2026-02-26"})", "2026-02-27", 3, {"2026-03-01", "2026-03-04", "2026-03-07"}},
    {R"({"unit":"day","every":2,"start":"2028-02-27"})", "2028-02-27", 3, {"2028-02-27", "2028-02-29", "2028-03-02"}},
    {R"({"unit":"week","start":"2026-01-07"})", "2026-01-08", 2, {"2026-01-14", "2026-01-21"}},
    {R"({"unit":"month","start":"2026-01-15"})", "2026-01-01", 3, {"2026-01-15", "2026-02-15", "2026-03-15"}},
    {R"({"unit":"year","start":"2026-03-15"})", "2026-03-16", 2, {"2027-03-15", "2028-03-15"}},
    // Daylight-saving changes (29 March and 25 October 2026 in Warsaw, 8
    // March and 1 November 2026 in St. John's) are ordinary days.
    {R"({"unit":"day","start":"2026-03-27"})", "2026-03-28", 3, {"2026-03-28", "2026-03-29", "2026-03-30"}},
    {R"({"unit":"day","start":"2026-10-24"})", "2026-10-24", 3, {"2026-10-24", "2026-10-25", "2026-10-26"}},
    {R"({"unit":"week","weekdays":[7],"start":"2026-03-01"})", "2026-03-02", 2, {"2026-03-08", "2026-03-15"}},
    {R"({"unit":"week","weekdays":[7],"start":"2026-10-18"})", "2026-10-19", 2, {"2026-10-25", "2026-11-01"}},
    // Weekdays, and the presets.
    {R"({"unit":"day","weekdays":[5,1,3,3],"start":"2026-03-04"})", "2026-03-04", 4,
     {"2026-03-04", "2026-03-06", "2026-03-09", "2026-03-11"}},
    {R"({"unit":"day","every":2,"weekdays":[1],"start":"2026-03-02"})", "2026-03-02", 2, {"2026-03-02", "2026-03-16"}},
    // Every 2 weeks on Monday and Friday, started on a Wednesday: that
    // week's Friday falls, its Monday lies before the start.
    {R"({"unit":"week","every":2,"weekdays":[1,5],"start":"2026-01-07"})", "2026-01-01", 4,
     {"2026-01-09", "2026-01-19", "2026-01-23", "2026-02-02"}},
    // Days of the month: the 31st in short months, the last day, 30 in February.
    {R"({"unit":"month","month_days":[31],"start":"2026-01-31"})", "2026-01-01", 4,
     {"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30"}},
    {R"({"unit":"month","start":"2026-01-31"})", "2026-01-01", 4, {"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30"}},
    {R"({"unit":"month","month_days":[-1],"start":"2028-01-01"})", "2028-01-01", 3, {"2028-01-31", "2028-02-29", "2028-03-31"}},
    {R"({"unit":"month","month_days":[30],"start":"2026-01-01"})", "2026-01-01", 3, {"2026-01-30", "2026-02-28", "2026-03-30"}},
    {R"({"unit":"month","month_days":[15,1,-1],"start":"2026-02-01"})", "2026-02-02", 4,
     {"2026-02-15", "2026-02-28", "2026-03-01", "2026-03-15"}},
    {R"({"unit":"month","every":2,"month_days":[29],"start":"2027-12-01"})", "2027-12-01", 3,
     {"2027-12-29", "2028-02-29", "2028-04-29"}},
    // The n-th weekday: the last Friday, the fifth Monday only where there is one.
    {R"({"unit":"month","weekdays":[5],"nth":[-1],"start":"2026-01-01"})", "2026-01-01", 4,
     {"2026-01-30", "2026-02-27", "2026-03-27", "2026-04-24"}},
    {R"({"unit":"month","weekdays":[1],"nth":[5],"start":"2026-01-01"})", "2026-01-01", 4,
     {"2026-03-30", "2026-06-29", "2026-08-31", "2026-11-30"}},
    {R"({"unit":"month","weekdays":[3,4],"nth":[1],"start":"2026-03-01"})", "2026-03-01", 4,
     {"2026-03-04", "2026-03-05", "2026-04-01", "2026-04-02"}},
    // Months.
    {R"({"unit":"day","every":3,"months":[6,7,8],"start":"2026-01-01"})", "2026-01-01", 3,
     {"2026-06-03", "2026-06-06", "2026-06-09"}},
    {R"({"unit":"year","months":[3,9],"start":"2026-01-15"})", "2026-01-01", 3, {"2026-03-15", "2026-09-15", "2027-03-15"}},
    {R"({"unit":"week","weekdays":[1],"months":[12],"start":"2026-11-20"})", "2026-11-20", 2, {"2026-12-07", "2026-12-14"}},
    // Yearly on 29 February: the 28th in common years.
    {R"({"unit":"year","start":"2028-02-29"})", "2028-01-01", 5,
     {"2028-02-29", "2029-02-28", "2030-02-28", "2031-02-28", "2032-02-29"}},
    {R"({"unit":"year","every":4,"start":"2024-02-29"})", "2025-01-01", 2, {"2028-02-29", "2032-02-29"}},
    // Start and until (inclusive).
    {R"({"unit":"day","start":"2026-03-01","until":"2026-03-01"})", "2026-01-01", 5, {"2026-03-01"}},
    {R"({"unit":"week","start":"2026-03-01","until":"2026-03-15"})", "2026-03-02", 5, {"2026-03-08", "2026-03-15"}},
    {R"({"unit":"day","start":"2026-03-01","until":"2026-03-03"})", "2026-03-04", 5, {}},
    // Times counts from the start, wherever the search begins.
    {R"({"unit":"day","every":3,"times":2,"start":"2026-05-01"})", "2026-05-02", 5, {"2026-05-04"}},
    {R"({"unit":"day","every":3,"times":2,"start":"2026-05-01"})", "2026-05-05", 5, {}},
    {R"({"unit":"month","month_days":[31],"times":3,"start":"2026-01-31"})", "2026-02-01", 5, {"2026-02-28", "2026-03-31"}},
    // After: the start, or the later day asked from, once.
    {R"({"unit":"day","every":3,"after":true,"start":"2026-06-10"})", "2026-06-01", 5, {"2026-06-10"}},
    {R"({"unit":"day","every":3,"after":true,"start":"2026-06-10"})", "2026-06-12", 5, {"2026-06-12"}},
    {R"({"unit":"day","every":3,"after":true,"start":"2026-06-10","until":"2026-06-11"})", "2026-06-12", 5, {}},
    {R"({"unit":"day","every":3,"after":true,"start":"2026-06-10"})", "2026-06-12", 0, {}},
};

class RuleWalk : public ::testing::TestWithParam<const char*> {};

TEST_P(RuleWalk, FindsTheNextDatesAndMatchesThem) {
  // The expected dates do not change with the zone. Code that went through local time could lose
  // or repeat a day around the clock changes in the table.
  TzScope zone(GetParam());
  for (const auto& w : kWalks) {
    Rule r = rule(w.json);
    const auto found = r.next(d(w.from), w.count);
    EXPECT_EQ(texts(found), w.dates) << w.json << " from " << w.from;
    // For such a rule next() gives the day asked from when that is later than the start, such as
    // 12 June for a start of 10 June. Matching knows only the rule's own start, so the comparison
    // below would not hold.
    if (r.after) continue;
    // Every date found matches, and no day between them does.
    routine::Tally tally(r);
    // Days before the start cannot fall, so the comparison begins at the later of the two dates.
    Date day = std::max(d(w.from), r.start);
    for (const auto& x : found) {
      // Asks about the days strictly before the found one, which catches a date that next()
      // skipped. Days after the last found date are not asked about, since the search may have
      // stopped there just because it had enough.
      for (; day < x; day = routine::add_days(day, 1)) EXPECT_FALSE(tally.falls_on(day)) << w.json << " " << routine::format_date(day);
      EXPECT_TRUE(r.matches(x)) << w.json;
      EXPECT_TRUE(tally.falls_on(x)) << w.json;
      day = routine::add_days(x, 1);
    }
  }
}

// Runs the whole table once for each zone.
INSTANTIATE_TEST_SUITE_P(Zones, RuleWalk, ::testing::Values("UTC", "Europe/Warsaw", "America/St_Johns"));

TEST(RuleMatch, NeverBeforeTheStartNorAfterTheEnd) {
  Rule r = rule(R"({"unit":"day","start":"2026-03-10","until":"2026-03-12"})");
  EXPECT_FALSE(r.matches(d("2026-03-09")));
  EXPECT_TRUE(r.matches(d("2026-03-10")));
  EXPECT_TRUE(r.matches(d("2026-03-12")));
  EXPECT_FALSE(r.matches(d("2026-03-13")));
  // Three days after the start is no match although the step is 3, because the next date depends
  // on when the task was finished, which the rule does not know.
  Rule after = rule(R"({"unit":"day","every":3,"after":true,"start":"2026-06-10"})");
  EXPECT_TRUE(after.matches(d("2026-06-10")));
  EXPECT_FALSE(after.matches(d("2026-06-13")));
}

TEST(RuleMatch, TimesIsLeftToTheCallersCount) {
  // The two counted days are 1 May and 4 May. 7 May fits the step of 3 but is the third, so
  // matches() accepts it while falls_on() and the tally do not.
  Rule r = rule(R"({"unit":"day","every":3,"times":2,"start":"2026-05-01"})");
  EXPECT_TRUE(r.matches(d("2026-05-07")));
  EXPECT_TRUE(routine::falls_on(r, d("2026-05-04")));
  EXPECT_FALSE(routine::falls_on(r, d("2026-05-07")));
  routine::Tally tally(r);
  EXPECT_FALSE(tally.falls_on(d("2026-05-07")));
  EXPECT_TRUE(tally.falls_on(d("2026-05-01")));  // asked backwards: counted again
}

TEST(RuleNext, GivesUpAfterTheMissLimit) {
  Rule r = rule(R"({"unit":"day","start":"2026-01-01"})");
  EXPECT_EQ(routine::miss_limit(r), 4392 + 31);
  // The limit grows with the step, but not in full proportion: 4423 days for the daily rule above,
  // and 206649 here, where one part is multiplied by 999 and the other by just 40.
  r.every = 999;
  r.unit = Unit::Year;
  EXPECT_EQ(routine::miss_limit(r), 40 * 4392 + 31 * 999);
  // Accepted from a start near a fifth Monday of February, the same rule
  // finds nothing from a day too far before the next one.
  Rule feb = rule(R"({"unit":"month","weekdays":[1],"nth":[5],"months":[2],"start":"2040-01-01"})");
  // The next such day is 2072-02-29, 28 years away, while the search from 2040 had about four
  // years to go.
  EXPECT_TRUE(feb.next(d("2044-03-01"), 1).empty());
  // Dates past the last writable day are never given.
  Rule late = rule(R"({"unit":"year","start":"9000-01-01"})");
  // The next yearly day would be 10000-01-01, which does not fit the four-digit year of the date
  // format.
  EXPECT_EQ(texts(late.next(d("9999-06-01"), 3)), std::vector<std::string>{});
  EXPECT_EQ(texts(late.next(d("9998-06-01"), 3)), (std::vector<std::string>{"9999-01-01"}));
}

// A search that gave up says where, and only then: an end date, a count
// used up or the calendar's end is an ending, not a search cut short.
TEST(RuleNext, SaysWhereItGaveUpOnlyWhenItDid) {
  // A fifth Tuesday in February needs a leap year whose 29th is a Tuesday: 2028, then 2056. The 28
  // years between them are longer than the search goes without a match.
  Rule feb = rule(R"({"unit":"month","weekdays":[2],"nth":[5],"months":[2],"start":"2026-01-01"})");
  // Writes a dash for no date, so that both outcomes can be compared as text.
  const auto day = [](const std::optional<Date>& at) { return at ? routine::format_date(*at) : std::string("-"); };
  struct Case {
    Rule r;
    const char* from;
    std::size_t count;
    std::vector<std::string> found;
    // The last day tried, or a dash. From 2029-01-01, which is the first miss, the 4423rd miss is
    // 2041-02-09. Asking for two dates from 2026 finds 2028-02-29 and starts the count of misses
    // again on 1 March, so it gives up on 2040-04-09. The rule with an end date in 2030 runs out
    // before the limit and leaves a dash.
    std::string gave_up;
  } cases[] = {
      {feb, "2026-01-01", 1, {"2028-02-29"}, "-"},
      {feb, "2029-01-01", 1, {}, "2041-02-09"},
      {feb, "2026-01-01", 2, {"2028-02-29"}, "2040-04-09"},
      {feb, "2055-01-01", 1, {"2056-02-29"}, "-"},
      {rule(R"({"unit":"month","weekdays":[2],"nth":[5],"months":[2],"start":"2026-01-01","until":"2030-01-01"})"),
       "2029-01-01", 1, {}, "-"},
      {rule(R"({"unit":"day","start":"2026-01-01","times":3})"), "2026-02-01", 1, {}, "-"},
      {rule(R"({"unit":"year","start":"9000-01-01"})"), "9999-06-01", 3, {}, "-"},
  };
  for (const auto& c : cases) {
    // Starts out holding a date, so the cases that expect a dash also prove that next() clears
    // what the caller passed in.
    std::optional<Date> gave_up = Date{};
    EXPECT_EQ(texts(c.r.next(d(c.from), c.count, gave_up)), c.found) << c.from;
    EXPECT_EQ(day(gave_up), c.gave_up) << c.from;
    // The overload without the extra result must find the same dates.
    EXPECT_EQ(texts(c.r.next(d(c.from), c.count)), c.found) << c.from;
  }
}

TEST(RuleNext, ACountBelowOneFallsOnNoDay) {
  // Refused by the checks, but a walk handed one still agrees with the count.
  for (const char* times : {"0", "-140"}) {
    // from_json() leaves out check(), which is how a rule with such a count can reach the walk at
    // all.
    auto r = Rule::from_json(nlohmann::json::parse(
        std::string(R"({"unit":"month","start":"2028-01-29","until":"2040-01-01","times":)") + times + "}"));
    ASSERT_TRUE(r) << times;
    EXPECT_FALSE(r->check()) << times;
    EXPECT_TRUE(r->next(d("2027-07-15"), 3).empty()) << times;
    // Asks about the start itself, the day that would be first if the count allowed one.
    EXPECT_FALSE(routine::falls_on(*r, d("2028-01-29"))) << times;
  }
}

// The day-by-day walk of next() and the counting of Tally agree on random
// checked rules.
TEST(RuleNext, AgreesWithTheCountOnRandomRules) {
  // The fixed seed repeats the same rules from run to run with one standard library. The
  // distributions may turn the same random numbers into other values in another library.
  std::mt19937 rng(7);
  // Both ends are included.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int checked = 0;
  for (int i = 0; i < 400; ++i) {
    Rule r;
    // Relies on the four units being numbered 0 to 3 in the order they are declared.
    r.unit = static_cast<Unit>(pick(0, 3));
    r.every = static_cast<std::uint64_t>(pick(1, 4));
    // The same weekday can be drawn twice, so repeated entries are covered too.
    for (int k = pick(0, 2); k > 0; --k) r.weekdays.push_back(static_cast<std::uint32_t>(pick(1, 7)));
    if (pick(0, 2) == 0)
      for (int k = pick(1, 2); k > 0; --k) r.month_days.push_back(pick(0, 3) == 0 ? -1 : pick(1, 31));
    // Drawn only when there are weekdays to pick from, as the checks refuse the n-th weekday
    // without one.
    if (!r.weekdays.empty() && pick(0, 2) == 0) r.nth.push_back(pick(0, 5) == 0 ? -1 : pick(1, 5));
    if (pick(0, 3) == 0) r.months.push_back(static_cast<std::uint32_t>(pick(1, 12)));
    // Starts range from 2024-01-01 to 2026-06-19, so some rules begin before the leap day of 2024.
    r.start = routine::add_days(Date{2024, 1, 1}, pick(0, 900));
    if (pick(0, 3) == 0) r.times = pick(1, 6);
    if (pick(0, 3) == 0) r.until = routine::add_days(r.start, pick(0, 800));
    // Some random combinations are refused, for instance those with no day before their end date.
    // They are passed over, because next() and the tally assume a checked rule.
    if (!r.check()) continue;
    ++checked;
    // From ten days before the start to 300 after it. In the later searches, next() has to account
    // for matches before the first day asked if the rule has a count.
    const Date from = routine::add_days(r.start, pick(-10, 300));
    const auto found = r.next(from, 4);
    routine::Tally tally(r);
    Date day = std::max(from, r.start);
    for (const auto& x : found) {
      // Stops at the first disagreement and prints the rule as JSON, so that it can be tried
      // alone.
      for (; day < x; day = routine::add_days(day, 1)) ASSERT_FALSE(tally.falls_on(day)) << r.dump();
      ASSERT_TRUE(tally.falls_on(x)) << r.dump();
      day = routine::add_days(x, 1);
    }
  }
  // Without this, the test would still pass if check() began to refuse nearly everything and the
  // loop compared nothing.
  EXPECT_GT(checked, 100);
}

}  // namespace routine_test
}  // namespace
