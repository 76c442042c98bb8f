/*
 * Checks the sentences of Rule::describe against a table of rules, each with its expected English,
 * Polish and German text. A row's JSON is read into a rule by Rule::read, and the same rule is
 * then described under each language in turn, so a row covers reading and wording together. The
 * rows are grouped by the part of the sentence they exercise: weekdays, presets, month days,
 * ordinals, months, plural forms, end date and count, and completion. A new phrase or language
 * branch in the wording needs rows here, since the comparison is exact down to commas and spaces.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/rules/routine.h"
#include "core/testing/support.h"

namespace {

using testing_support::LangScope;

// One rule and its three expected sentences. The rows fill it by position, so the order of the
// fields matters: all four are plain C strings, and swapping two languages would still compile and
// only show up as failing comparisons.
struct Words {
  // The rule in the form Rule::read accepts. Rows leave out what they do not test; a row without
  // "every" is expected to read as an interval of 1, as in "Every week on Wednesday". It also
  // labels the row in failure messages.
  const char* json;
  // English names the day and month separately even for a yearly date: "Every year on day 15 in
  // March", where the other two give a plain date.
  const char* en;
  // The most demanding column, because the word forms depend on number and gender: 12 weeks are
  // "tygodni" but 22 weeks "tygodnie", and the first Wednesday is "pierwszą środę" but the first
  // Thursday "pierwszy czwartek".
  const char* pl;
  // Months follow a comma here, as in "Alle 3 Tage, im Juni, Juli und August", unless the rule is
  // a single yearly date such as "am 15. März".
  const char* de;
};

// 2026-01-07 is a Wednesday.
const Words kWords[] = {
    // Weekly without weekdays: the start's weekday.
    {R"({"unit":"week","start":"2026-01-07"})", "Every week on Wednesday", "Co tydzień we środę", "Jede Woche am Mittwoch"},
    {R"({"unit":"week","weekdays":[2,5],"start":"2026-01-07"})", "Every week on Tuesday and Friday",
     "Co tydzień we wtorek i piątek", "Jede Woche am Dienstag und Freitag"},
    {R"({"unit":"week","weekdays":[5,1,3],"start":"2026-01-07"})", "Every week on Monday, Wednesday and Friday",
     "Co tydzień w poniedziałek, środę i piątek", "Jede Woche am Montag, Mittwoch und Freitag"},
    // The presets, also from a list out of order and with repeats.
    {R"({"unit":"day","weekdays":[5,3,1,2,4,4],"start":"2026-01-07"})", "Every weekday", "W dni robocze",
     "Montags bis freitags"},
    {R"({"unit":"week","weekdays":[7,6],"start":"2026-01-07"})", "Every weekend day", "W weekendy",
     "Samstags und sonntags"},
    {R"({"unit":"day","every":2,"weekdays":[1,2,3,4,5],"start":"2026-01-07"})",
     "Every other day on Monday, Tuesday, Wednesday, Thursday and Friday",
     "Co drugi dzień w poniedziałek, wtorek, środę, czwartek i piątek",
     "Jeden zweiten Tag am Montag, Dienstag, Mittwoch, Donnerstag und Freitag"},
    {R"({"unit":"day","start":"2026-01-07"})", "Every day", "Codziennie", "Jeden Tag"},
    // Days of the month.
    {R"({"unit":"month","start":"2026-01-31"})", "Every month on day 31", "Co miesiąc 31. dnia miesiąca",
     "Jeden Monat am 31. des Monats"},
    {R"({"unit":"month","month_days":[-1],"start":"2026-01-07"})", "Every month on the last day",
     "Co miesiąc ostatniego dnia miesiąca", "Jeden Monat am letzten Tag des Monats"},
    {R"({"unit":"month","month_days":[1,15,-1],"start":"2026-01-07"})", "Every month on day 1, day 15 and the last day",
     "Co miesiąc 1., 15. i ostatniego dnia miesiąca", "Jeden Monat am 1. und 15. und am letzten Tag des Monats"},
    {R"({"unit":"year","start":"2026-03-15"})", "Every year on day 15 in March", "Co roku 15 marca",
     "Jedes Jahr am 15. März"},
    {R"({"unit":"year","months":[9,10],"start":"2026-01-01"})", "Every year on day 1 in September and October",
     "Co roku 1. dnia miesiąca, we wrześniu i październiku", "Jedes Jahr am 1. des Monats, im September und Oktober"},
    // The n-th weekday: Polish ordinals follow the weekday's gender.
    {R"({"unit":"month","weekdays":[5],"nth":[1,-1],"start":"2026-01-07"})", "Every month on the first and last Friday",
     "Co miesiąc w pierwszy i ostatni piątek", "Jeden Monat am ersten und letzten Freitag"},
    {R"({"unit":"month","weekdays":[4,3],"nth":[1],"start":"2026-01-07"})",
     "Every month on the first Wednesday and Thursday", "Co miesiąc w pierwszą środę i pierwszy czwartek",
     "Jeden Monat am ersten Mittwoch und Donnerstag"},
    {R"({"unit":"month","weekdays":[7],"nth":[2,4],"start":"2026-01-07"})", "Every month on the second and fourth Sunday",
     "Co miesiąc w drugą i czwartą niedzielę", "Jeden Monat am zweiten und vierten Sonntag"},
    {R"({"unit":"year","weekdays":[6],"nth":[3],"months":[5],"start":"2026-01-07"})",
     "Every year on the third Saturday in May", "Co roku w trzecią sobotę, w maju", "Jedes Jahr am dritten Samstag, im Mai"},
    // Every such weekday of the month.
    {R"({"unit":"month","weekdays":[1,3],"start":"2026-01-07"})", "Every month on every Monday and Wednesday",
     "Co miesiąc w każdy poniedziałek i każdą środę", "Jeden Monat an jedem Montag und Mittwoch"},
    // Months.
    {R"({"unit":"day","every":3,"months":[8,6,7],"start":"2026-01-07"})", "Every 3 days in June, July and August",
     "Co 3 dni, w czerwcu, lipcu i sierpniu", "Alle 3 Tage, im Juni, Juli und August"},
    // Plural forms: 2, 3, 5, 12, 13, 22, 24.
    {R"({"unit":"week","every":2,"start":"2026-01-07"})", "Every other week on Wednesday", "Co drugi tydzień we środę",
     "Jede zweite Woche am Mittwoch"},
    {R"({"unit":"week","every":3,"start":"2026-01-07"})", "Every 3 weeks on Wednesday", "Co 3 tygodnie we środę",
     "Alle 3 Wochen am Mittwoch"},
    {R"({"unit":"week","every":5,"start":"2026-01-07"})", "Every 5 weeks on Wednesday", "Co 5 tygodni we środę",
     "Alle 5 Wochen am Mittwoch"},
    {R"({"unit":"week","every":12,"start":"2026-01-07"})", "Every 12 weeks on Wednesday", "Co 12 tygodni we środę",
     "Alle 12 Wochen am Mittwoch"},
    {R"({"unit":"week","every":22,"start":"2026-01-07"})", "Every 22 weeks on Wednesday", "Co 22 tygodnie we środę",
     "Alle 22 Wochen am Mittwoch"},
    {R"({"unit":"month","every":2,"start":"2026-01-15"})", "Every other month on day 15", "Co drugi miesiąc 15. dnia miesiąca",
     "Jeden zweiten Monat am 15. des Monats"},
    {R"({"unit":"month","every":13,"start":"2026-01-15"})", "Every 13 months on day 15", "Co 13 miesięcy 15. dnia miesiąca",
     "Alle 13 Monate am 15. des Monats"},
    {R"({"unit":"month","every":22,"start":"2026-01-15"})", "Every 22 months on day 15", "Co 22 miesiące 15. dnia miesiąca",
     "Alle 22 Monate am 15. des Monats"},
    {R"({"unit":"year","every":2,"start":"2026-03-15"})", "Every other year on day 15 in March", "Co drugi rok 15 marca",
     "Jedes zweite Jahr am 15. März"},
    {R"({"unit":"year","every":3,"start":"2026-03-15"})", "Every 3 years on day 15 in March", "Co 3 lata 15 marca",
     "Alle 3 Jahre am 15. März"},
    {R"({"unit":"year","every":5,"start":"2026-03-15"})", "Every 5 years on day 15 in March", "Co 5 lat 15 marca",
     "Alle 5 Jahre am 15. März"},
    {R"({"unit":"year","every":12,"start":"2026-03-15"})", "Every 12 years on day 15 in March", "Co 12 lat 15 marca",
     "Alle 12 Jahre am 15. März"},
    {R"({"unit":"year","every":22,"start":"2026-03-15"})", "Every 22 years on day 15 in March", "Co 22 lata 15 marca",
     "Alle 22 Jahre am 15. März"},
    {R"({"unit":"year","every":24,"start":"2026-03-15"})", "Every 24 years on day 15 in March", "Co 24 lata 15 marca",
     "Alle 24 Jahre am 15. März"},
    {R"({"unit":"day","every":2,"start":"2026-01-07"})", "Every other day", "Co drugi dzień", "Jeden zweiten Tag"},
    {R"({"unit":"day","every":5,"start":"2026-01-07"})", "Every 5 days", "Co 5 dni", "Alle 5 Tage"},
    {R"({"unit":"day","every":22,"start":"2026-01-07"})", "Every 22 days", "Co 22 dni", "Alle 22 Tage"},
    // End date and count.
    {R"({"unit":"day","start":"2026-01-07","until":"2026-06-30"})", "Every day, until 2026-06-30",
     "Codziennie, do 2026-06-30", "Jeden Tag, bis 2026-06-30"},
    {R"({"unit":"day","times":1,"start":"2026-01-07"})", "Every day, 1 time", "Codziennie, 1 raz", "Jeden Tag, 1-mal"},
    {R"({"unit":"day","times":2,"start":"2026-01-07"})", "Every day, 2 times", "Codziennie, 2 razy", "Jeden Tag, 2-mal"},
    {R"({"unit":"day","times":5,"start":"2026-01-07"})", "Every day, 5 times", "Codziennie, 5 razy", "Jeden Tag, 5-mal"},
    {R"({"unit":"week","times":12,"start":"2026-01-07","until":"2026-12-31"})",
     "Every week on Wednesday, until 2026-12-31, 12 times", "Co tydzień we środę, do 2026-12-31, 12 razy",
     "Jede Woche am Mittwoch, bis 2026-12-31, 12-mal"},
    {R"({"unit":"day","times":22,"start":"2026-01-07"})", "Every day, 22 times", "Codziennie, 22 razy", "Jeden Tag, 22-mal"},
    // After finishing.
    {R"({"unit":"day","after":true,"start":"2026-01-07"})", "A day after it is finished", "Dzień po ukończeniu",
     "Einen Tag nach dem Erledigen"},
    {R"({"unit":"day","every":2,"after":true,"start":"2026-01-07"})", "2 days after it is finished",
     "2 dni po ukończeniu", "2 Tage nach dem Erledigen"},
    {R"({"unit":"day","every":3,"after":true,"start":"2026-01-07","until":"2026-06-30"})",
     "3 days after it is finished, until 2026-06-30", "3 dni po ukończeniu, do 2026-06-30",
     "3 Tage nach dem Erledigen, bis 2026-06-30"},
};

// Runs every row in all three languages. A wrong sentence is reported and the loop goes on, so one
// run lists all the mismatches; a rule that cannot be read ends the test at that row.
TEST(RuleWords, ReadsWellInEachLanguage) {
  // By reference, so that the row's strings are used straight from the table.
  for (const auto& w : kWords) {
    // Read once per row and shared by the three checks below, which shows that describing a rule
    // in one language leaves nothing behind that alters the next.
    auto rule = routine::Rule::read(w.json);
    // Has to be an ASSERT: the lines below dereference the rule, which must not happen when
    // reading failed. The JSON is printed because the rows have no names.
    ASSERT_TRUE(rule) << w.json;
    {
      // describe takes no language argument and asks l10n::current() instead, so the language is
      // set around the call. The braces end this scope object's life before the next one is made,
      // so two of them never overlap.
      LangScope lang(l10n::Lang::English);
      // describe returns a std::string, so this compares the text and not the pointers.
      EXPECT_EQ(rule->describe(), w.en) << w.json;
    }
    {
      LangScope lang(l10n::Lang::Polish);
      // Accented letters are compared byte by byte, so the table and the word lists must be saved
      // in the same encoding.
      EXPECT_EQ(rule->describe(), w.pl) << w.json;
    }
    {
      LangScope lang(l10n::Lang::German);
      // Both spellings of a repeated interval are covered in this column: "Jede zweite Woche" for
      // 2, and "Alle 3 Wochen" from 3 upwards.
      EXPECT_EQ(rule->describe(), w.de) << w.json;
    }
  }
}

}  // namespace
