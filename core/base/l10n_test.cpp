/*
 * Runs the localisation functions against the real message table: plural choice, key fallback,
 * placeholder filling, language detection, system errors, the exported table and dates. Most tests
 * loop over a table of cases; scope objects set the language or the environment before the call,
 * because l10n reads the language at the time of the call. The expected sentences repeat wording
 * from the message table, so a changed translation there has to be changed here too.
 */
#include "core/base/l10n.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/support.h"

namespace {

using l10n::DateStyle;
using l10n::Lang;
using testing_support::EnvScope;
using testing_support::LangScope;

constexpr const char* kLeft = "{n} tasks left today";

// The sign is dropped to choose the form but kept in the text, so -1 gives "-1 task". German 21
// stays plural, since only an absolute count of exactly 1 takes "one".
TEST(Plural, EnglishAndGermanChooseOneOnlyForOne) {
  struct Case {
    Lang lang;
    long long n;
    const char* want;
  };
  const Case cases[] = {
      {Lang::English, 1, "1 task left today"},        {Lang::English, 0, "0 tasks left today"},
      {Lang::English, 2, "2 tasks left today"},       {Lang::English, -1, "-1 task left today"},
      {Lang::German, 1, "Heute noch 1 Aufgabe offen"}, {Lang::German, 0, "Heute noch 0 Aufgaben offen"},
      {Lang::German, 21, "Heute noch 21 Aufgaben offen"},
  };
  for (const Case& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(l10n::fill(kLeft, {{"n", c.n}}), c.want) << c.n;
  }
}

// The counts are passed as text so that malformed numbers can be tried as well. Unreadable ones
// such as "2.5", " 2" or "--2" count as 0 and take "many", while the text still shows them as
// given.
TEST(Plural, PolishChoosesOneFewOrMany) {
  LangScope pl(Lang::Polish);
  const std::string one = "Na dziś zostało {n} zadanie", few = "Na dziś zostały {n} zadania",
                    many = "Na dziś zostało {n} zadań";
  struct Case {
    const char* n;
    const std::string& form;
  };
  // The last two digits matter, not just the last: 122 ends in 22 and is "few", 112 ends in 12 and
  // is "many". A leading plus or zero does not hinder reading: "+3" is 3 and "013" is 13.
  const Case cases[] = {
      {"1", one},    {"2", few},    {"4", few},     {"5", many},   {"11", many},  {"12", many}, {"14", many},
      {"21", many},  {"22", few},   {"25", many},   {"112", many}, {"122", few},  {"0", many},  {"-2", few},
      {"+3", few},   {"2.5", many}, {"abc", many},  {"", many},    {" 2", many},  {"2 ", many}, {"--2", many},
      {"+-2", many}, {"9223372036854775807", many}, {"9223372036854775812", many}, {"-9223372036854775808", many},
      {"1002", few}, {"013", many},
  };
  for (const Case& c : cases) {
    std::string want = c.form;
    // Puts the raw text of the count in place of the three characters "{n}", which each form must
    // therefore contain.
    want.replace(want.find("{n}"), 3, c.n);
    EXPECT_EQ(l10n::fill(kLeft, {{"n", c.n}}), want) << "n = \"" << c.n << "\"";
  }
  // Without n the count is 0: "many", and the placeholder stays as written.
  EXPECT_EQ(l10n::fill(kLeft), many);
  // An argument under another name neither picks the form nor fills {n}.
  EXPECT_EQ(l10n::fill(kLeft, {{"k", 1}}), many);
  // The double becomes the text "2.5", which is no integer, so it counts as 0.
  EXPECT_EQ(l10n::fill(kLeft, {{"n", 2.5}}), "Na dziś zostało 2.5 zadań");
  // The first argument named n counts.
  EXPECT_EQ(l10n::fill(kLeft, {{"n", 1}, {"n", 5}}), "Na dziś zostało 1 zadanie");
}

// The count picks the form although no text shows it; filling ignores an argument that has no
// placeholder. Polish uses the same words for 3 and 5 here, so those rows cannot tell "few" from
// "many".
TEST(Plural, AMessageNeedNotShowItsCount) {
  struct Case {
    Lang lang;
    int n;
    const char* want;
  };
  const Case cases[] = {
      {Lang::English, 1, ", label work"},    {Lang::English, 3, ", labels work"},
      {Lang::Polish, 1, ", etykieta work"},  {Lang::Polish, 3, ", etykiety work"},
      {Lang::Polish, 5, ", etykiety work"},  {Lang::German, 1, ", Label work"},
      {Lang::German, 2, ", Labels work"},
  };
  for (const Case& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(l10n::fill(", labels {names}", {{"n", c.n}, {"names", "work"}}), c.want);
  }
}

// Keys match byte for byte, so "sync is off." does not find "Sync is off.". The suffix is part of
// the key but not of a fallback text, which ends at the first "##": "a##b##c" gives "a" and
// "##only" gives nothing. A message that is not in the table still has its placeholders filled.
TEST(Fill, ContextKeysAndMissingMessages) {
  struct Case {
    Lang lang;
    const char* message;
    std::vector<l10n::Arg> args;
    const char* want;
  };
  const std::vector<Case> cases = {
      {Lang::English, "File##menu", {}, "File"},
      {Lang::German, "File##menu", {}, "Ablage"},
      {Lang::Polish, "File##menu", {}, "Plik"},
      {Lang::English, "Weekdays##preset", {}, "Weekdays"},
      {Lang::Polish, "Weekdays##preset", {}, "Dni robocze"},
      {Lang::German, "Weekdays##preset", {}, "Werktags"},
      {Lang::English, "weeks##every", {{"n", 1}}, "weeks"},
      {Lang::Polish, "weeks##every", {{"n", 1}}, "tydzień"},
      {Lang::Polish, "weeks##every", {{"n", 3}}, "tygodnie"},
      {Lang::Polish, "weeks##every", {{"n", 5}}, "tygodni"},
      {Lang::German, "weeks##every", {{"n", 1}}, "Woche"},
      {Lang::German, "weeks##every", {{"n", 2}}, "Wochen"},
      {Lang::English, "Foo##bar", {}, "Foo"},
      {Lang::Polish, "Foo##bar", {}, "Foo"},
      {Lang::German, "Foo##bar", {}, "Foo"},
      {Lang::German, "a##b##c", {}, "a"},
      {Lang::German, "##only", {}, ""},
      {Lang::Polish, "Sync is off.", {}, "Synchronizacja jest wyłączona."},
      {Lang::German, "Sync is off.", {}, "Die Synchronisierung ist aus."},
      {Lang::English, "Sync is off.", {}, "Sync is off."},
      {Lang::German, "sync is off.", {}, "sync is off."},
      {Lang::Polish, "Reach {place} first.", {{"place", "Kraków"}}, "Najpierw dotrzyj tu: Kraków."},
      {Lang::German, "Reach {place} first.", {{"place", "Kraków"}}, "Erreiche zuerst: Kraków."},
      {Lang::Polish, "Not in the table {x}.", {{"x", 7}}, "Not in the table 7."},
      {Lang::German, "Not in the table {x}.", {{"x", 7}}, "Not in the table 7."},
  };
  for (const Case& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(l10n::fill(c.message, c.args), c.want) << c.message << " in " << Lang(c.lang).code();
  }
}

// An unmatched opening brace is copied and scanning goes on just after it: for "{b{a}}" the name
// "b{a" has no argument, then "a" is found, giving "{bx}". Names match exactly, so "{ a }" is not
// "{a}". Inserted values are not scanned again, which is why a = "{b}" stays "{b}" though b has a
// value. With equal names the first argument wins.
TEST(Fill, Placeholders) {
  LangScope en(Lang::English);
  struct Case {
    const char* message;
    std::vector<l10n::Arg> args;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"{a} and {b}", {{"a", "x"}}, "x and {b}"},
      {"{{n}}", {{"n", 3}}, "{3}"},
      {"open { never closed", {{"n", 3}}, "open { never closed"},
      {"lone { and {a}", {{"a", "x"}}, "lone { and x"},
      {"{a}{a}", {{"a", "x"}}, "xx"},
      {"{ a }", {{"a", "x"}}, "{ a }"},
      {"}{a}{", {{"a", "x"}}, "}x{"},
      {"{b{a}}", {{"a", "x"}}, "{bx}"},
      {"{a}", {{"a", "1"}, {"a", "2"}}, "1"},
      {"{a}", {}, "{a}"},
      {"{a}", {{"a", "{b}"}, {"b", "y"}}, "{b}"},
      {"{}", {{"", "empty"}}, "empty"},
      {"{t} {f} {d} {i}", {{"t", true}, {"f", false}, {"d", 0.5}, {"i", -12}}, "true false 0.5 -12"},
      // Numbers read back exactly and never in exponent form; a character is itself.
      {"{a} {b} {c} {d}", {{"a", 1234567.5}, {"b", 1e-7}, {"c", 2.0}, {"d", 'x'}}, "1234567.5 0.0000001 2 x"},
      {"no braces", {{"a", "x"}}, "no braces"},
      // A value that ends its own sentence takes the message's full stop;
      // an ellipsis after it, and a stop after a plain value, stay.
      {"Planned for {day}.", {{"day", "Mo., 28. Dez."}}, "Planned for Mo., 28. Dez."},
      {"Not saved: {e}. It is kept.", {{"e", "too long (1 MB limit)."}}, "Not saved: too long (1 MB limit). It is kept."},
      {"Wait for {a}...", {{"a", "x."}}, "Wait for x...."},
      {"Done {a}.", {{"a", "today"}}, "Done today."},
      {"{a}.", {{"a", "."}}, "."},
  };
  for (const Case& c : cases) EXPECT_EQ(l10n::fill(c.message, c.args), c.want) << c.message;
}

// Two letters decide, in either case, so "deutsch" and "plx" count. A third byte that continues a
// character gives English: "dé" is 64 c3 a9, and a9 is such a byte. In "de\xc3\xa9" the third
// byte, c3, starts a new character, so German stands.
TEST(Lang, OfReadsTheFirstTwoBytes) {
  const std::pair<const char*, Lang> cases[] = {
      {"", Lang::English},          {"p", Lang::English},     {"ü", Lang::English},
      {"dé", Lang::English},        {"pł", Lang::English},    {"DE", Lang::German},
      {"de", Lang::German},         {"de-AT", Lang::German},  {"deutsch", Lang::German},
      {"pl", Lang::Polish},         {"PL", Lang::Polish},     {"Pl", Lang::Polish},
      {"pl_PL.UTF-8", Lang::Polish}, {"plx", Lang::Polish},   {"C", Lang::English},
      {"POSIX", Lang::English},     {"en_US", Lang::English}, {"fr_FR", Lang::English},
      {"de\xc3\xa9", Lang::German}, {"pl\xc5\x82", Lang::Polish},
  };
  for (auto [code, want] : cases) EXPECT_EQ(Lang::of(code), want) << code;
  EXPECT_EQ(Lang(Lang::English).code(), "en");
  EXPECT_EQ(Lang(Lang::Polish).code(), "pl");
  EXPECT_EQ(Lang(Lang::German).code(), "de");
}

// Where a variable decides, start differs from want, so a call that did nothing would fail. The
// rows with nothing usable expect the start value back.
TEST(Lang, SetFromEnvTakesTheFirstUsableVariable) {
  using V = std::optional<std::string>;
  const V unset;
  struct Case {
    V corvane, language, lc_all, lc_messages, lang;
    Lang start, want;
  };
  // "C" counts as a decision: it turns a Polish start into English, and the German LANG is not
  // read. Empty or invalid values are passed over instead, so the search goes on to the next
  // variable.
  const Case cases[] = {
      {"de", unset, "pl", "pl", "pl", Lang::English, Lang::German},
      {unset, unset, "de_DE.UTF-8", "pl", "pl", Lang::English, Lang::German},
      {"", "", "", "de", "pl", Lang::English, Lang::German},
      {unset, unset, unset, unset, "pl_PL.UTF-8", Lang::English, Lang::Polish},
      // English decides too: the later variables are not read.
      {"en_US", unset, unset, unset, "pl", Lang::Polish, Lang::English},
      {unset, unset, "C", unset, "de", Lang::Polish, Lang::English},
      // Not valid UTF-8: skipped.
      {"\xff", unset, unset, unset, "de", Lang::English, Lang::German},
      // Nothing usable: the language stays.
      {unset, unset, unset, unset, unset, Lang::German, Lang::German},
      {"", "", "", "", "", Lang::Polish, Lang::Polish},
      // LANGUAGE is a list; its first entry counts.
      {unset, "pl:de", "de", unset, unset, Lang::English, Lang::Polish},
      {unset, ":de", unset, unset, "pl", Lang::English, Lang::German},
      {"de", "pl", unset, unset, unset, Lang::English, Lang::German},
  };
  for (const Case& c : cases) {
    // These are named objects so that the settings last to the end of the loop body, past the call
    // to set_from_env.
    EnvScope a("CORVANE_LANG", c.corvane), b("LANGUAGE", c.language), d("LC_ALL", c.lc_all),
        e("LC_MESSAGES", c.lc_messages), f("LANG", c.lang);
    LangScope start(c.start);
    l10n::set_from_env();
    EXPECT_EQ(l10n::current(), c.want) << c.corvane.value_or("-") << " " << c.lang.value_or("-");
  }
}

// LANGUAGE refines a real locale, as gettext has it; a script that forces
// the C locale gets English however LANGUAGE is set.
TEST(Lang, LanguageCountsOnlyUnderARealLocale) {
  using V = std::optional<std::string>;
  const V unset;
  struct Case {
    const char* label;
    V corvane, language, lc_all, lc_messages, lang;
    Lang want;
  };
  // In "C in LC_MESSAGES" the search stops at "C" and the German LANG is not reached. In "the
  // first set locale is the one" LC_ALL is real, so LANGUAGE decides and the later "C" has no
  // effect. An empty LC_ALL does not count as a locale, so LANG is the one that lets LANGUAGE in.
  const Case cases[] = {
      {"C wins over LANGUAGE", unset, "pl", "C", unset, unset, Lang::English},
      {"POSIX wins over LANGUAGE", unset, "de", unset, unset, "POSIX", Lang::English},
      {"C with a codeset", unset, "pl", "C.UTF-8", unset, unset, Lang::English},
      {"C in LC_MESSAGES", unset, "pl", unset, "C", "de_DE.UTF-8", Lang::English},
      {"a real locale lets LANGUAGE decide", unset, "pl", unset, unset, "en_US.UTF-8", Lang::Polish},
      {"LANGUAGE over LC_ALL", unset, "de:pl", "pl_PL.UTF-8", unset, unset, Lang::German},
      {"an empty LC_ALL is passed over", unset, "de", "", unset, "pl_PL.UTF-8", Lang::German},
      {"the first set locale is the one", unset, "pl", "de_DE.UTF-8", "C", unset, Lang::Polish},
      {"no locale is the C locale", unset, "pl", unset, unset, unset, Lang::German},
      {"an empty LANGUAGE leaves the locale", unset, "", unset, unset, "pl_PL.UTF-8", Lang::Polish},
      {"CORVANE_LANG over everything", "pl", "de", "C", unset, unset, Lang::Polish},
  };
  for (const Case& c : cases) {
    EnvScope a("CORVANE_LANG", c.corvane), b("LANGUAGE", c.language), d("LC_ALL", c.lc_all),
        e("LC_MESSAGES", c.lc_messages), f("LANG", c.lang);
    // German is also the expected result of "no locale is the C locale": without a usable locale
    // LANGUAGE is not consulted, and set_from_env leaves the language as it was.
    LangScope start(Lang::German);
    l10n::set_from_env();
    EXPECT_EQ(l10n::current(), c.want) << c.label;
  }
}

// EBUSY is not among the errors system_error passes to fill, so its text comes from strerror_r and
// is the same in each language. That row assumes the C library's own messages are English in the
// test process.
TEST(SystemError, CommonFileErrorsAreTranslated) {
  struct Case {
    int errnum;
    const char* en;
    const char* pl;
    const char* de;
  };
  const Case cases[] = {
      {EACCES, "Permission denied", "brak uprawnie\u0144", "keine Berechtigung"},
      {ENOENT, "No such file or directory", "nie ma takiego pliku ani folderu", "Datei oder Ordner nicht gefunden"},
      {EISDIR, "Is a directory", "pod t\u0105 \u015Bcie\u017Ck\u0105 jest folder, a nie plik",
       "unter diesem Pfad liegt ein Ordner, keine Datei"},
      {EROFS, "Read-only file system", "system plik\u00F3w jest tylko do odczytu", "das Dateisystem ist schreibgesch\u00FCtzt"},
      {ENOSPC, "No space left on device", "brak miejsca na dysku", "kein Speicherplatz mehr auf dem Datentr\u00E4ger"},
      {EFBIG, "File too large", "plik jest za du\u017Cy", "die Datei ist zu gro\u00DF"},
      {ELOOP, "Too many levels of symbolic links", "za du\u017Co poziom\u00F3w dowi\u0105za\u0144 symbolicznych",
       "zu viele Ebenen symbolischer Verkn\u00FCpfungen"},
      {ENOTDIR, "Not a directory", "w \u015Bcie\u017Cce jest plik tam, gdzie powinien by\u0107 folder",
       "im Pfad liegt eine Datei, wo ein Ordner sein sollte"},
      // Rarer errors keep the system's own words.
      {EBUSY, "Device or resource busy", "Device or resource busy", "Device or resource busy"},
  };
  for (const Case& c : cases) {
    // The first pair is written out to fix the element type; the braced pairs after it convert to
    // that type.
    for (auto [lang, want] : {std::pair{Lang::English, c.en}, {Lang::Polish, c.pl}, {Lang::German, c.de}}) {
      LangScope scope(lang);
      EXPECT_EQ(l10n::system_error(c.errnum), want) << c.en;
    }
  }
}

// A plain message needs no English entry, because its key is already the text. The exported
// English table thus holds exactly the entries with an "en" part, each an object of plural forms,
// and whoever reads it has to use the key for the rest.
TEST(Table, EnglishHoldsOnlyThePluralMessages) {
  LangScope en(Lang::English);
  nlohmann::ordered_json t = l10n::table();
  EXPECT_EQ(t["lang"], "en");
  std::set<std::string> plural, got;
  for (auto& [key, entry] : l10n::entries().items())
    if (entry.contains("en")) plural.insert(key);
  for (auto& [key, value] : t["strings"].items()) {
    got.insert(key);
    EXPECT_TRUE(value.is_object()) << key;
  }
  EXPECT_EQ(got, plural);
  EXPECT_TRUE(got.count(kLeft));
  EXPECT_EQ(t["strings"][kLeft]["one"], "{n} task left today");
}

// The sizes are compared to prove that each key has a translation in both languages, since table()
// leaves out a key without one. The order comes from the sorted keys of entries(), which the
// ordered result keeps.
TEST(Table, PolishAndGermanHoldEveryKeyInByteOrder) {
  for (Lang lang : {Lang::Polish, Lang::German}) {
    LangScope scope(lang);
    nlohmann::ordered_json t = l10n::table();
    EXPECT_EQ(t["lang"], lang.code());
    std::vector<std::string> keys;
    for (auto& [key, value] : t["strings"].items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), l10n::entries().size());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(t["strings"]["File##menu"], lang == Lang::Polish ? "Plik" : "Ablage");
    // size() counts the plural forms stored in the entry: four for Polish, two for German.
    EXPECT_EQ(t["strings"]["weeks##every"].size(), lang == Lang::Polish ? 4u : 2u);
  }
}

// The dates also guard the weekday arithmetic at its awkward points. January and February of year
// 0 are reckoned as year -1, where division must round down; 0000-02-29 gives Tuesday and
// 0000-03-01 Wednesday, so no day is lost at the switch between the two reckonings.
TEST(Date, EveryStyleInEveryLanguage) {
  struct Case {
    Lang lang;
    const char* date;
    DateStyle style;
    const char* want;
  };
  const Case cases[] = {
      {Lang::English, "2026-01-05", DateStyle::Full, "Monday, 5 January"},
      {Lang::English, "2026-01-05", DateStyle::Short, "Mon 5 Jan"},
      {Lang::English, "2026-01-05", DateStyle::WithYear, "5 January 2026"},
      {Lang::English, "2026-01-05", DateStyle::Weekday, "Monday"},
      {Lang::Polish, "2026-01-05", DateStyle::Full, "poniedziałek, 5 stycznia"},
      {Lang::Polish, "2026-01-05", DateStyle::Short, "pon. 5 sty"},
      {Lang::Polish, "2026-01-05", DateStyle::WithYear, "5 stycznia 2026"},
      {Lang::Polish, "2026-01-05", DateStyle::Weekday, "poniedziałek"},
      {Lang::German, "2026-01-05", DateStyle::Full, "Montag, 5. Januar"},
      {Lang::German, "2026-01-05", DateStyle::Short, "Mo. 5. Jan."},
      {Lang::German, "2026-01-05", DateStyle::WithYear, "5. Januar 2026"},
      {Lang::German, "2026-01-05", DateStyle::Weekday, "Montag"},
      {Lang::English, "2026-10-25", DateStyle::Full, "Sunday, 25 October"},
      {Lang::Polish, "2026-10-25", DateStyle::Short, "niedz. 25 paź"},
      {Lang::German, "2026-10-25", DateStyle::Short, "So. 25. Okt."},
      {Lang::German, "2026-03-04", DateStyle::Full, "Mittwoch, 4. März"},
      {Lang::German, "2026-03-04", DateStyle::Short, "Mi. 4. März"},
      {Lang::Polish, "2026-03-04", DateStyle::Full, "środa, 4 marca"},
      {Lang::English, "2024-02-29", DateStyle::Full, "Thursday, 29 February"},
      {Lang::Polish, "2024-02-29", DateStyle::Short, "czw. 29 lut"},
      {Lang::German, "2026-09-11", DateStyle::Short, "Fr. 11. Sept."},
      {Lang::Polish, "2026-12-12", DateStyle::Full, "sobota, 12 grudnia"},
      {Lang::English, "2026-12-12", DateStyle::Short, "Sat 12 Dec"},
      {Lang::German, "2026-06-02", DateStyle::Short, "Di. 2. Juni"},
      {Lang::Polish, "2026-06-02", DateStyle::Short, "wt. 2 cze"},
      {Lang::Polish, "2026-05-01", DateStyle::Short, "pt. 1 maj"},
      {Lang::English, "0987-01-01", DateStyle::WithYear, "1 January 987"},
      // Year 0 is a leap year of the proleptic calendar; 0001-01-01 is a Monday.
      {Lang::English, "0000-01-01", DateStyle::Full, "Saturday, 1 January"},
      {Lang::English, "0000-02-29", DateStyle::Full, "Tuesday, 29 February"},
      {Lang::English, "0000-03-01", DateStyle::Full, "Wednesday, 1 March"},
      {Lang::English, "0000-12-31", DateStyle::Full, "Sunday, 31 December"},
      {Lang::English, "0001-01-01", DateStyle::Full, "Monday, 1 January"},
      {Lang::Polish, "0000-01-01", DateStyle::Weekday, "sobota"},
      {Lang::German, "9999-12-31", DateStyle::Full, "Freitag, 31. Dezember"},
  };
  for (const Case& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(l10n::date(c.date, c.style), c.want) << c.date << " in " << Lang(c.lang).code();
  }
}

// The rows fail at different checks: the empty text, "2026-1-05" and the one with a trailing space
// by their length, "abcd-ef-gh" and "+026-01-05" by a non-digit, the others by the calendar. 1900
// is divisible by 100 but not by 400, so it has no 29 February.
TEST(Date, TextThatIsNotADateComesBackUnchanged) {
  LangScope de(Lang::German);
  for (const char* text : {"", "2026-1-05", "2026-13-01", "2026-00-01", "abcd-ef-gh", "2026-01-05 ", "+026-01-05",
                           "2023-02-29", "2023-02-30", "2026-04-31", "2026-01-32", "2026-01-00", "1900-02-29"})
    EXPECT_EQ(l10n::date(text, DateStyle::Full), text);
  EXPECT_EQ(l10n::date(2026, 1, 5, DateStyle::Weekday), "Montag");
  // The numeric overload has no text to hand back, so it answers an impossible date with an empty
  // string.
  EXPECT_EQ(l10n::date(2023, 2, 30, DateStyle::Weekday), "");
  EXPECT_EQ(l10n::date(2026, 13, 1, DateStyle::Weekday), "");
}

}  // namespace
