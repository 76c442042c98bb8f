// A routine's rule in words (Every week on Monday and Friday; Co tydzień w
// poniedziałek; Jede Woche am Montag), built from fixed phrases and word
// lists per language rather than the message table: Polish picks the case
// of each word (accusative weekdays, locative and genitive months) and the
// gender of its ordinals, which no one template can say.
#include <algorithm>
#include <string>
#include <vector>

#include "core/base/l10n.h"
#include "core/rules/routine.h"

namespace routine {
namespace {

using l10n::Lang;

// Turns a routine's rule into one sentence in English, Polish or German. Rule::describe reads the
// current language, has normalise build a cleaned copy of the rule's lists, then joins the
// sentence from left to right: how often, on which days, in which months, until when, how many
// times. Pieces after the first bring their own leading space or comma, and an absent one is an
// empty string, so plain appending is enough. Weekdays and months count from 1 but the tables from
// 0, so helpers index by value minus one and rely on normalise having dropped values out of range.
constexpr const char* kEnWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* kEnMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Slots 0 to 4 hold the ordinals 1 to 5 and slot 5 the last one, as ordinal_index expects; the
// Polish and German ordinal lists must keep the same order.
constexpr const char* kEnOrdinals[] = {"first", "second", "third", "fourth", "fifth", "last"};
// In the order of the Unit values, which head casts to an index.
constexpr const char* kEnUnits[] = {"day", "week", "month", "year"};

// Polish weekdays in the accusative ("w środę"); Wednesday, Saturday and
// Sunday are feminine.
constexpr const char* kPlWeekdays[] = {"poniedziałek", "wtorek", "środę", "czwartek", "piątek", "sobotę", "niedzielę"};
// Lines up with kPlWeekdays entry for entry; picks "pierwszy" or "pierwszą" in nth_part and
// "każdy" or "każdą" in every_weekday_part.
constexpr bool kPlFeminine[] = {false, false, true, false, false, true, true};
// The form that follows the preposition "w", as in "w maju".
constexpr const char* kPlMonthsLocative[] = {"styczniu", "lutym",    "marcu",     "kwietniu",    "maju",       "czerwcu",
                                             "lipcu",    "sierpniu", "wrześniu", "październiku", "listopadzie", "grudniu"};
// The form that follows a day number in a date, as in "15 marca".
constexpr const char* kPlMonthsGenitive[] = {"stycznia", "lutego",   "marca",    "kwietnia",    "maja",      "czerwca",
                                             "lipca",    "sierpnia", "września", "października", "listopada", "grudnia"};
// Accusative like the weekdays they precede: "pierwszy piątek", but "pierwszą środę" from the
// feminine list.
constexpr const char* kPlOrdinalsMasculine[] = {"pierwszy", "drugi", "trzeci", "czwarty", "piąty", "ostatni"};
constexpr const char* kPlOrdinalsFeminine[] = {"pierwszą", "drugą", "trzecią", "czwartą", "piątą", "ostatnią"};

constexpr const char* kDeWeekdays[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
constexpr const char* kDeMonths[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                     "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
// The -en ending belongs after "am", as in "am ersten Freitag"; a phrase built another way could
// need a different ending.
constexpr const char* kDeOrdinals[] = {"ersten", "zweiten", "dritten", "vierten", "fünften", "letzten"};

// The rule as the words see it: sorted weekdays and months, the month days
// with the last day taken apart.
struct Parts {
  std::vector<int> weekdays;  // 1 to 7, ascending, once each
  std::vector<int> months;    // 1 to 12, ascending, once each
  std::vector<int> nth;       // as stored
  std::vector<int> days;      // numbered month days, as stored
  // Set by a -1 in the rule's month_days; kept out of days because it is worded, not printed as a
  // number.
  bool last_day = false;
};

// Keeps the values from low to high, both included, in ascending order without repeats: {5, 3, 1,
// 2, 4, 4} with 1 and 7 gives {1, 2, 3, 4, 5}. The presets in head depend on this, as they compare
// whole lists.
template <class T>
std::vector<int> sorted_once(const std::vector<T>& values, int low, int high) {
  std::vector<int> out;
  // The range is checked on the widened value, before the cast to int, so a large number cannot be
  // cut down into one that looks valid.
  for (T v : values)
    if (static_cast<std::int64_t>(v) >= low && static_cast<std::int64_t>(v) <= high) out.push_back(static_cast<int>(v));
  std::sort(out.begin(), out.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Fills in what the rule leaves to its start date and filters each list to values the word tables
// can be indexed with.
Parts normalise(const Rule& r) {
  Parts p;
  p.weekdays = sorted_once(r.weekdays, 1, 7);
  p.months = sorted_once(r.months, 1, 12);
  // A yearly rule without months happens in the start's month, so a start of 2026-03-15 gives {3}.
  if (r.unit == Unit::Year && p.months.empty()) p.months.push_back(r.start.month);
  // Stored order is kept here, so {1, -1} reads "first and last"; sorting would put the last one
  // first.
  for (auto n : r.nth)
    if ((n >= 1 && n <= 5) || n == -1) p.nth.push_back(n);
  for (auto d : r.month_days) {
    if (d == -1) p.last_day = true;
    else if (d >= 1 && d <= 31) p.days.push_back(d);
  }
  const bool by_month = r.unit == Unit::Month || r.unit == Unit::Year;
  // The start's day stands in only when nothing else picks a day. The test looks at r.month_days
  // rather than p.days, because a list of just -1 leaves p.days empty and would otherwise gain the
  // start's day beside the last day.
  if (by_month && p.nth.empty() && r.month_days.empty() && p.weekdays.empty()) p.days.push_back(r.start.day);
  return p;
}

// "a", "a and b", "a, b and c".
std::string join(const std::vector<std::string>& items, std::string_view conjunction) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      if (i + 1 == items.size()) {
        out += ' ';
        out += conjunction;
        out += ' ';
      } else {
        out += ", ";
      }
    }
    out += items[i];
  }
  return out;
}

// Maps each number through the given function in order, ready for join.
template <class F>
std::vector<std::string> words(const std::vector<int>& values, F word) {
  std::vector<std::string> out;
  for (int v : values) out.push_back(word(v));
  return out;
}

// Takes only what normalise lets through, -1 or 1 to 5: -1 goes to slot 5, 3 to slot 2. A 0 would
// index before the table.
int ordinal_index(int n) { return n == -1 ? 5 : n - 1; }

// Polish "few" form: 2-4, 22-24, ... but not 12-14.
bool polish_few(std::uint64_t n) {
  // Here tens is the last digit and hundreds the last two. For 22 they are 2 and 22, so the few
  // form applies; for 12 they are 2 and 12, so it does not.
  const std::uint64_t tens = n % 10, hundreds = n % 100;
  return tens >= 2 && tens <= 4 && !(hundreds >= 12 && hundreds <= 14);
}

// Opens the sentence with how often the rule repeats. Sets preset when the phrase already names
// the weekdays, which tells describe to leave weekday_part out.
std::string head(const Rule& r, const Parts& p, Lang lang, bool& preset) {
  const auto u = static_cast<std::size_t>(r.unit);
  const bool daily_or_weekly = r.unit == Unit::Day || r.unit == Unit::Week;
  preset = false;
  // Needs an interval of 1: every second day on Monday to Friday is not every weekday, so that
  // rule keeps its list of days. A daily and a weekly rule with these days read the same.
  if (r.every == 1 && daily_or_weekly && p.weekdays == std::vector<int>{1, 2, 3, 4, 5}) {
    preset = true;
    return lang == Lang::Polish ? "W dni robocze" : lang == Lang::German ? "Montags bis freitags" : "Every weekday";
  }
  if (r.every == 1 && daily_or_weekly && p.weekdays == std::vector<int>{6, 7}) {
    preset = true;
    return lang == Lang::Polish ? "W weekendy" : lang == Lang::German ? "Samstags und sonntags" : "Every weekend day";
  }
  const std::string n = std::to_string(r.every);
  switch (lang) {
    case Lang::Polish: {
      // An interval of 1 or 2 has its own wording without a number, and in Polish and German that
      // wording also follows the unit's gender, hence whole phrases.
      constexpr const char* once[] = {"Codziennie", "Co tydzień", "Co miesiąc", "Co roku"};
      constexpr const char* second[] = {"Co drugi dzień", "Co drugi tydzień", "Co drugi miesiąc", "Co drugi rok"};
      if (r.every == 1) return once[u];
      if (r.every == 2) return second[u];
      const bool few = polish_few(r.every);
      // Each pair holds the many form, then the few form: 5 gives "Co 5 tygodni", 3 gives "Co 3
      // tygodnie". Days use "dni" for both.
      constexpr const char* plural[][2] = {{"dni", "dni"}, {"tygodni", "tygodnie"}, {"miesięcy", "miesiące"}, {"lat", "lata"}};
      return "Co " + n + " " + plural[u][few ? 1 : 0];
    }
    case Lang::German: {
      constexpr const char* once[] = {"Jeden Tag", "Jede Woche", "Jeden Monat", "Jedes Jahr"};
      constexpr const char* second[] = {"Jeden zweiten Tag", "Jede zweite Woche", "Jeden zweiten Monat",
                                        "Jedes zweite Jahr"};
      constexpr const char* plural[] = {"Tage", "Wochen", "Monate", "Jahre"};
      if (r.every == 1) return once[u];
      if (r.every == 2) return second[u];
      return "Alle " + n + " " + plural[u];
    }
    default:
      if (r.every == 1) return std::string("Every ") + kEnUnits[u];
      if (r.every == 2) return std::string("Every other ") + kEnUnits[u];
      return "Every " + n + " " + kEnUnits[u] + "s";
  }
}

// Weekdays of a daily or weekly rule: " on Monday and Friday".
std::string weekday_part(const std::vector<int>& days, Lang lang) {
  // A daily rule without weekdays ends up here and adds nothing, leaving just "Every day".
  if (days.empty()) return {};
  switch (lang) {
    case Lang::Polish: {
      // "we" before the consonant clusters of "wtorek" and "środę".
      const bool we = days.front() == 2 || days.front() == 3;
      // The preposition is said once, so only the first day decides its form: {2, 5} gives "we
      // wtorek i piątek", {1, 3} gives "w poniedziałek i środę".
      return (we ? " we " : " w ") + join(words(days, [](int d) { return std::string(kPlWeekdays[d - 1]); }), "i");
    }
    case Lang::German:
      return " am " + join(words(days, [](int d) { return std::string(kDeWeekdays[d - 1]); }), "und");
    default:
      return " on " + join(words(days, [](int d) { return std::string(kEnWeekdays[d - 1]); }), "and");
  }
}

// Words like "on the first and last Friday". English and German say the ordinals once for all the
// weekdays; Polish cannot, since the ordinal changes with each weekday's gender.
std::string nth_part(const Parts& p, Lang lang) {
  switch (lang) {
    case Lang::Polish: {
      std::vector<std::string> phrases;
      // Repeats the ordinals for every weekday: {3, 4} with nth {1} gives "pierwszą środę i
      // pierwszy czwartek".
      for (int d : p.weekdays) {
        const bool feminine = kPlFeminine[d - 1];
        auto ordinals = words(p.nth, [&](int n) {
          return std::string(feminine ? kPlOrdinalsFeminine[ordinal_index(n)] : kPlOrdinalsMasculine[ordinal_index(n)]);
        });
        phrases.push_back(join(ordinals, "i") + " " + kPlWeekdays[d - 1]);
      }
      return " w " + join(phrases, "i");
    }
    case Lang::German:
      return " am " + join(words(p.nth, [](int n) { return std::string(kDeOrdinals[ordinal_index(n)]); }), "und") +
             " " + join(words(p.weekdays, [](int d) { return std::string(kDeWeekdays[d - 1]); }), "und");
    default:
      return " on the " +
             join(words(p.nth, [](int n) { return std::string(kEnOrdinals[ordinal_index(n)]); }), "and") + " " +
             join(words(p.weekdays, [](int d) { return std::string(kEnWeekdays[d - 1]); }), "and");
  }
}

// Days of the month; `one_date` is a yearly rule on one day of one month,
// which reads as a date and leaves the months part out.
std::string month_day_part(const Parts& p, Lang lang, bool one_date) {
  switch (lang) {
    case Lang::Polish: {
      // one_date promises one day and one month; front() on an empty list would be undefined.
      if (one_date) return " " + std::to_string(p.days.front()) + " " + kPlMonthsGenitive[p.months.front() - 1];
      auto items = words(p.days, [](int d) { return std::to_string(d) + "."; });
      if (p.last_day) items.push_back("ostatniego");
      return " " + join(items, "i") + " dnia miesiąca";
    }
    case Lang::German: {
      if (one_date) return " am " + std::to_string(p.days.front()) + ". " + kDeMonths[p.months.front() - 1];
      std::vector<std::string> pieces;
      // The numbered days share one "am" and the last day brings its own, so {1, 15} plus the last
      // day gives "am 1. und 15. und am letzten Tag des Monats".
      if (!p.days.empty()) pieces.push_back("am " + join(words(p.days, [](int d) { return std::to_string(d) + "."; }), "und"));
      if (p.last_day) pieces.push_back("am letzten Tag");
      return " " + join(pieces, "und") + " des Monats";
    }
    default: {
      auto items = words(p.days, [](int d) { return "day " + std::to_string(d); });
      if (p.last_day) items.push_back("the last day");
      return " on " + join(items, "and");
    }
  }
}

std::string every_weekday_part(const Parts& p, Lang lang) {
  switch (lang) {
    case Lang::Polish:
      return " w " + join(words(p.weekdays, [](int d) {
                           // "każdy" or "każdą" is chosen per weekday and so repeated, while one
                           // "an jedem" serves every German weekday, all of them masculine.
                           return std::string(kPlFeminine[d - 1] ? "każdą " : "każdy ") + kPlWeekdays[d - 1];
                         }),
                         "i");
    case Lang::German:
      return " an jedem " + join(words(p.weekdays, [](int d) { return std::string(kDeWeekdays[d - 1]); }), "und");
    default:
      return " on every " + join(words(p.weekdays, [](int d) { return std::string(kEnWeekdays[d - 1]); }), "and");
  }
}

// Polish and German set the months off with a comma, English does not. No months means no limit to
// mention.
std::string months_part(const std::vector<int>& months, Lang lang) {
  if (months.empty()) return {};
  switch (lang) {
    case Lang::Polish: {
      // "we wrześniu", as "we wtorek": "w" alone cannot stand before "wrz".
      const bool we = months.front() == 9;
      // Months are ascending, so September takes "we" only when it comes first: {9, 10} gives "we
      // wrześniu i październiku", {8, 9} gives "w sierpniu i wrześniu".
      return (we ? ", we " : ", w ") +
             join(words(months, [](int m) { return std::string(kPlMonthsLocative[m - 1]); }), "i");
    }
    case Lang::German:
      return ", im " + join(words(months, [](int m) { return std::string(kDeMonths[m - 1]); }), "und");
    default:
      return " in " + join(words(months, [](int m) { return std::string(kEnMonths[m - 1]); }), "and");
  }
}

// The interval is counted in days here whatever the unit, which is not read. Polish needs no few
// form, as "dni" serves every number above 1.
std::string after_words(const Rule& r, Lang lang) {
  std::string out;
  if (r.every == 1) {
    out = lang == Lang::Polish   ? "Dzień po ukończeniu"
          : lang == Lang::German ? "Einen Tag nach dem Erledigen"
                                 : "A day after it is finished";
  } else {
    out = std::to_string(r.every) + " " +
          (lang == Lang::Polish   ? "dni po ukończeniu"
           : lang == Lang::German ? "Tage nach dem Erledigen"
                                  : "days after it is finished");
  }
  return out;
}

std::string until_words(const Rule& r, Lang lang) {
  if (!r.until) return {};
  const char* word = lang == Lang::Polish ? ", do " : lang == Lang::German ? ", bis " : ", until ";
  return word + format_date(*r.until);
}

// Polish "razy" covers both the few and the many forms, so only 1 is special; German "-mal" never
// changes.
std::string times_words(const Rule& r, Lang lang) {
  if (!r.times) return {};
  const std::int64_t t = *r.times;
  const std::string n = std::to_string(t);
  switch (lang) {
    case Lang::Polish: return ", " + n + (t == 1 ? " raz" : " razy");
    case Lang::German: return ", " + n + "-mal";
    default: return ", " + n + (t == 1 ? " time" : " times");
  }
}

}  // namespace

// A rule counted from completion takes a short path with only the end date added. Otherwise the
// days come from the first source that applies: weekdays for daily and weekly rules; for monthly
// and yearly ones nth, then month days, then plain weekdays.
std::string Rule::describe() const {
  const Lang lang = l10n::current();
  if (after) return after_words(*this, lang) + until_words(*this, lang);
  const Parts p = normalise(*this);
  bool preset = false;
  std::string out = head(*this, p, lang, preset);
  bool months_said = false;
  if (unit == Unit::Day || unit == Unit::Week) {
    if (!preset) {
      std::vector<int> days = p.weekdays;
      // A weekly rule without weekdays falls on the start's weekday: a start of 2026-01-07 gives
      // "on Wednesday". It goes into a local copy because p is const.
      if (unit == Unit::Week && days.empty()) days.push_back(civil::weekday(start));
      out += weekday_part(days, lang);
    }
  } else if (!p.nth.empty()) {
    out += nth_part(p, lang);
  } else if (!p.days.empty() || p.last_day) {
    // A yearly rule on one date reads as that date: "am 15. März", "15 marca".
    const bool one_date = lang != Lang::English && unit == Unit::Year && p.months.size() == 1 &&
                          p.days.size() == 1 && !p.last_day;
    out += month_day_part(p, lang, one_date);
    months_said = one_date;
  } else if (!p.weekdays.empty()) {
    out += every_weekday_part(p, lang);
  }
  // Skipped when the date has already named its month; otherwise "Jedes Jahr am 15. März" would go
  // on with ", im März".
  if (!months_said) out += months_part(p.months, lang);
  out += until_words(*this, lang);
  out += times_words(*this, lang);
  return out;
}

}  // namespace routine
