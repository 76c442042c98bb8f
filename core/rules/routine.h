// Routine rules: on which calendar days a routine falls. A rule steps in
// days, weeks, months or years from its start, is narrowed by weekdays, days
// of the month, the n-th weekday of the month and months, and is bounded by
// an end date or a number of times; an `after` rule instead repeats a number
// of days after its task was last finished (the store works that out).
//
// Rules are about calendar days, never instants: nothing here reads the
// clock or the time zone, so a rule means the same day everywhere. Pure
// functions; any thread may call them.
//
// Rule JSON comes from outside (the pages, the command-line tool, sync), so
// reading it is bounded: its size, its nesting, its list lengths and its
// numbers, before any of it is believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/civil.h"
#include "core/base/expected.h"

namespace routine {

using Date = civil::Date;

enum class Unit { Day, Week, Month, Year };

// "day", "week", "month", "year".
std::string_view unit_name(Unit unit);

// "YYYY-MM-DD" (exactly four year digits, two for month and day) as a real
// date; nothing otherwise.
std::optional<Date> read_date(std::string_view text);
// The reason a text is not such a date, in the words of the JSON reader
// ("premature end of input", "input contains invalid characters", ...);
// nothing when it is one.
std::optional<std::string> date_problem(std::string_view text);
std::string format_date(const Date& date);
// The date `days` calendar days later (earlier when negative).
Date add_days(const Date& date, std::int64_t days);

struct Rule {
  Unit unit = Unit::Day;
  std::uint64_t every = 1;
  std::vector<std::uint32_t> weekdays;  // 1 (Monday) to 7 (Sunday)
  std::vector<std::int32_t> month_days;  // 1 to 31, or -1 for the last day
  std::vector<std::int32_t> nth;  // 1 to 5, or -1 for the last such weekday
  std::vector<std::uint32_t> months;  // 1 to 12
  Date start;
  std::optional<Date> until;  // the last day it may fall on
  std::optional<std::int64_t> times;  // its first `times` days only
  bool after = false;

  friend bool operator==(const Rule&, const Rule&) = default;

  // The rule of a JSON text, checked; nothing for any failure. For rules
  // read back from the database or from sync.
  static std::optional<Rule> read(std::string_view text);
  // The same with the reason kept: a reader's description ("missing field
  // `start`", "duplicate field `unit`", "invalid type: ...") or, for a
  // value the rule cannot hold, the translated message of check().
  static Expected<Rule, std::string> parse(std::string_view text);
  // Reads an already parsed value (a key given twice cannot be seen in
  // it), without check().
  static Expected<Rule, std::string> from_json(const nlohmann::json& value);
  // The JSON text: every key in field order, `after` only when true.
  std::string dump() const;

  // The first failing test of the rule, as a translated message.
  Expected<void, std::string> check() const;
  // Whether the rule falls on `date`; `times` is not applied here. Assumes
  // a checked rule.
  bool matches(const Date& date) const;
  // Up to `count` dates on or after `from` on which the rule falls,
  // ascending, with `until` and `times` applied. Assumes a checked rule.
  std::vector<Date> next(const Date& from, std::size_t count) const;
  // The same, and where the search gave up when it found fewer than
  // `count` for want of a match within the miss limit: the rule may still
  // fall after that day, so it has not ended. Nothing there when the
  // search found them all or the rule ended (its end date, its count, the
  // end of the calendar).
  std::vector<Date> next(const Date& from, std::size_t count, std::optional<Date>& gave_up) const;
  // The rule in words in the current language (routine_words.cpp).
  std::string describe() const;
};

// What a JSON value is, in the words of the rule reader's refusals ("null",
// "boolean `true`", "integer `3`", "floating point `1.5`", "string \"x\"",
// "sequence", "map"), for readers of other values that refuse alike.
std::string found(const nlohmann::json& value);

// Consecutive days without a match after which a search gives up.
std::int64_t miss_limit(const Rule& rule);

// A rule made ready for walking the calendar day by day: its lists as bit
// sets, its dates as day numbers. Matching a day is then a few bit tests,
// whatever the lists hold (repeats included).
class Matcher {
 public:
  explicit Matcher(const Rule& rule);
  bool matches(const Date& date) const;
  // A day of the walk with everything matching needs already worked out.
  struct Day {
    std::int64_t serial = 0;
    Date date;
    int weekday = 1;  // 1 (Monday) to 7 (Sunday)
    int length = 31;  // of its month
    static Day of(const Date& date);
    void advance();
  };
  bool matches(const Day& day) const;

 private:
  bool day_test(const Day& day) const;

  Unit unit_;
  std::uint64_t every_;
  bool after_;
  std::uint32_t weekday_bits_ = 0, month_day_bits_ = 0, nth_bits_ = 0, month_bits_ = 0;
  bool has_weekdays_, has_month_days_, has_nth_, has_months_;
  bool last_day_ = false, last_nth_ = false;
  Date start_;
  std::int64_t start_serial_, start_monday_;
  int start_weekday_;
  std::optional<std::int64_t> until_serial_;
};

// Counts the days a rule falls on from its start, for callers that ask
// about dates in ascending order: each question walks only the days since
// the one before, so a calendar of many days costs one walk per rule.
class Tally {
 public:
  explicit Tally(const Rule& rule);
  // Whether the rule falls on `date` within its first `times` days. Dates
  // asked must not go backwards; an earlier one starts the walk again.
  bool falls_on(const Date& date);

 private:
  Matcher matcher_;
  Date start_;
  std::optional<std::int64_t> times_;
  Matcher::Day walked_;  // the first day not yet counted
  std::int64_t count_ = 0;
};

// Whether the rule falls on `date` within its first `times` days: a
// matching day counts while fewer than `times` earlier days matched.
bool falls_on(const Rule& rule, const Date& date);

void to_json(nlohmann::json& j, const Rule& rule);
void to_json(nlohmann::ordered_json& j, const Rule& rule);

}  // namespace routine
