/*
 * Reads a repeating rule from JSON, checks it and works out the calendar days it falls on. Text
 * passes through an event-driven reader into a JSON value, then into a Rule, and is handed out
 * only after the checks pass. Matcher turns a Rule into bit masks and answers for one day at a
 * time; Rule::next walks the calendar with it, and Tally walks the same way to count towards an
 * occurrence limit. The last check itself runs that walk, so a change to the matching also changes
 * which rules are accepted.
 */
#include "core/rules/routine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"

namespace routine {
namespace {

// No rule needs more: every list holds at most a handful of distinct
// values, and a stored rule is a few hundred bytes.
constexpr std::size_t kMaxText = 64 * 1024;
constexpr std::size_t kMaxList = 64;
// A rule is an object of lists: anything deeper is refused while parsing,
// before it is held in memory.
constexpr int kMaxDepth = 3;
// The last day a "YYYY-MM-DD" text can name; walks never go past it.
constexpr std::int64_t kLastSerial = civil::days_from_civil(9999, 12, 31);

// from_json refuses a key that is not in this table, and unknown_field lists the table in its
// message. A new field therefore needs an entry here as well as a branch in read_fields and a line
// in rule_json.
constexpr std::string_view kFields[] = {"unit", "every", "weekdays", "month_days", "nth",
                                        "months", "start", "until", "times", "after"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A text as the reader's refusals show it: in JSON quotes, cut short.
std::string shown(std::string_view text) {
  // ASCII escapes keep the cut from splitting a character.
  std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // The result is at most 60 characters: 56 kept, three dots and the closing quote that the cut
  // removed.
  if (out.size() > 60) out = out.substr(0, 56) + "...\"";
  return out;
}

// The range test comes first because shifting a 32-bit value by 32 or more, or by a negative
// amount, is undefined.
bool has_bit(std::uint32_t bits, std::int64_t n) { return n >= 0 && n < 32 && ((bits >> n) & 1u) != 0; }

// Sets bit n for each value n, so weekdays 1 and 3 give binary 1010. Duplicates merge and values
// outside low..high are dropped, including -1, which Matcher keeps in flags of its own. `high`
// must stay below 32.
template <class T>
std::uint32_t bits_of(const std::vector<T>& values, std::int64_t low, std::int64_t high) {
  std::uint32_t bits = 0;
  for (T v : values) {
    const auto n = static_cast<std::int64_t>(v);
    if (n >= low && n <= high) bits |= 1u << n;
  }
  return bits;
}

// ---- Checking ----

enum class Failure { Every, Weekday, MonthDay, Nth, NthWithout, Month, Times, Start, Until, After, Never };

std::string message(Failure f) {
  switch (f) {
    case Failure::Every: return l10n::fill("Repeat every 1 to 999.");
    case Failure::Weekday: return l10n::fill("Weekdays go from 1 (Monday) to 7 (Sunday).");
    case Failure::MonthDay: return l10n::fill("Days of the month go from 1 to 31, or -1 for the last.");
    case Failure::Nth: return l10n::fill("Use 1 to 5, or -1 for the last, to pick a weekday of the month.");
    case Failure::NthWithout: return l10n::fill("Choose which weekday of the month.");
    case Failure::Month: return l10n::fill("Months go from 1 to 12.");
    case Failure::Times: return l10n::fill("It can end after 1 to 10000 times.");
    case Failure::Start: return l10n::fill("Choose a start date between 1900 and 9000.");
    case Failure::Until: return l10n::fill("It ends before it starts.");
    case Failure::After:
      return l10n::fill("After finishing, a routine repeats in days, with no weekdays, months or count.");
    case Failure::Never: return l10n::fill("These choices never fall on a real day.");
  }
  return {};
}

// Values are widened to 64 bits before comparing, so 4294967295 in an unsigned list is not
// mistaken for -1. An empty list passes.
template <class T>
bool all_within(const std::vector<T>& values, std::int64_t low, std::int64_t high, bool or_last) {
  return std::all_of(values.begin(), values.end(), [&](T v) {
    const auto n = static_cast<std::int64_t>(v);
    return (n >= low && n <= high) || (or_last && n == -1);
  });
}

// Returns the first failure only, and the order matters: the walk at the end runs on a rule whose
// numbers are already known to be in range.
std::optional<Failure> first_failure(const Rule& r) {
  if (r.every < 1 || r.every > 999) return Failure::Every;
  if (!all_within(r.weekdays, 1, 7, false)) return Failure::Weekday;
  if (!all_within(r.month_days, 1, 31, true)) return Failure::MonthDay;
  if (!all_within(r.nth, 1, 5, true)) return Failure::Nth;
  if (!r.nth.empty() && r.weekdays.empty()) return Failure::NthWithout;
  if (!all_within(r.months, 1, 12, false)) return Failure::Month;
  if (r.times && (*r.times < 1 || *r.times > 10000)) return Failure::Times;
  if (r.start.year < 1900 || r.start.year > 9000) return Failure::Start;
  if (r.until && *r.until < r.start) return Failure::Until;
  // With `after` set, next and Matcher look at the dates alone, so a unit, list or count given
  // beside it would have no effect; it is refused instead.
  if (r.after && (r.times || r.unit != Unit::Day || !r.weekdays.empty() || !r.month_days.empty() ||
                  !r.nth.empty() || !r.months.empty()))
    return Failure::After;
  // Walks from the start until one day matches. Every 7 days from a Monday with weekday 2 passes
  // the tests above, yet each seventh day is a Monday, so the walk gives up and the rule is
  // refused.
  if (r.next(r.start, 1).empty()) return Failure::Never;
  return std::nullopt;
}

// ---- Reading JSON ----

}  // namespace

// Names a value's type for an error message. Scalars show their content, with strings cut short by
// shown, while arrays and objects give only their kind, so a large value cannot swell the message.
std::string found(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
    case T::number_unsigned: return "integer `" + v.dump() + "`";
    case T::number_float: return "floating point `" + v.dump() + "`";
    case T::string: return "string " + shown(v.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "a value";
  }
}

namespace {

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

// A JSON number as a whole number: nothing for a value of another type or a
// number with a fraction; `fits` false for one beyond 64 bits (NaN and the
// infinities too: a value the rule cannot hold).
struct Whole {
  std::int64_t value = 0;
  bool fits = true;
  bool negative = false;
};

std::optional<Whole> whole(const nlohmann::json& v) {
  // The library's is_number_integer is also true for unsigned values, which is why those are
  // excluded here and handled below with their own upper limit.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto n = v.get<std::int64_t>();
    return Whole{n, true, n < 0};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Whole{0, false, false};
    return Whole{static_cast<std::int64_t>(u), true, false};
  }
  // A float is never converted: 2.0 returns nothing, just as 1.5 does, and ends as a type error.
  // The library also parses integers too long for 64 bits as floats, so a huge magnitude is
  // reported as not fitting rather than as a wrong type. The bound 9.2e18 lies just under 2^63.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d) || std::isinf(d) || std::fabs(d) >= 9.2e18) return Whole{0, false, d < 0};
  }
  return std::nullopt;
}

// A value the field cannot hold is kept as 0, which every field's check
// refuses with that field's own message.
template <class T>
Expected<T, std::string> number_of(const nlohmann::json& v, std::int64_t low, std::int64_t high,
                                   std::string_view expected) {
  auto w = whole(v);
  if (!w) return fail(invalid_type(v, expected));
  // Must come before the cast: 4294967297 would narrow to 1 in a 32-bit list and pass as a Monday.
  // As 0 it is refused later by first_failure with the weekday message. Likewise -5 for `every`
  // becomes 0.
  if (!w->fits || w->value < low || w->value > high) return T{0};
  return static_cast<T>(w->value);
}

// The length is tested before any element is read: 64 entries pass, 65 are refused with the
// field's own range message. The first element of a wrong type ends the reading, while one out of
// range is kept as 0 for the later check.
template <class T>
Expected<std::vector<T>, std::string> list_of(const nlohmann::json& v, std::int64_t low, std::int64_t high,
                                              std::string_view expected, Failure too_long) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  if (v.size() > kMaxList) return fail(message(too_long));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto n = number_of<T>(e, low, high, expected);
    if (!n) return fail(std::move(n).error());
    out.push_back(*n);
  }
  return out;
}

Expected<Date, std::string> date_of(const nlohmann::json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a date \"YYYY-MM-DD\""));
  const auto& s = v.get_ref<const std::string&>();
  if (auto problem = date_problem(s)) return fail(*problem);
  // read_date repeats the test just passed, so its optional holds a value here.
  return *read_date(s);
}

Expected<Unit, std::string> unit_of(const nlohmann::json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "one of `day`, `week`, `month`, `year`"));
  const auto& s = v.get_ref<const std::string&>();
  // The comparison is exact, so "Week" is refused. A new Unit must be added to this list, or its
  // name can be written but not read back.
  for (Unit u : {Unit::Day, Unit::Week, Unit::Month, Unit::Year})
    if (s == unit_name(u)) return u;
  return fail("unknown variant " + shown(s) + ", expected one of `day`, `week`, `month`, `year`");
}

std::string unknown_field(std::string_view key) {
  std::string out = "unknown field " + shown(key) + ", expected one of ";
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (i) out += ", ";
    out += '`';
    out += kFields[i];
    out += '`';
  }
  return out;
}

// Reads the fields in the order of the table, so the first bad one is the
// one reported.
Expected<Rule, std::string> read_fields(const nlohmann::json& v) {
  // A field absent from the object keeps the default that Rule gives it.
  Rule r;
  bool has_unit = false, has_start = false;
  constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  if (auto it = v.find("unit"); it != v.end()) {
    auto u = unit_of(*it);
    if (!u) return fail(std::move(u).error());
    r.unit = *u;
    has_unit = true;
  }
  if (auto it = v.find("every"); it != v.end()) {
    auto n = number_of<std::uint64_t>(*it, 0, kI64Max, "an integer");
    if (!n) return fail(std::move(n).error());
    r.every = *n;
  }
  if (auto it = v.find("weekdays"); it != v.end()) {
    auto l = list_of<std::uint32_t>(*it, 0, kU32Max, "an integer", Failure::Weekday);
    if (!l) return fail(std::move(l).error());
    r.weekdays = std::move(*l);
  }
  if (auto it = v.find("month_days"); it != v.end()) {
    auto l = list_of<std::int32_t>(*it, kI32Min, kI32Max, "an integer", Failure::MonthDay);
    if (!l) return fail(std::move(l).error());
    r.month_days = std::move(*l);
  }
  if (auto it = v.find("nth"); it != v.end()) {
    auto l = list_of<std::int32_t>(*it, kI32Min, kI32Max, "an integer", Failure::Nth);
    if (!l) return fail(std::move(l).error());
    r.nth = std::move(*l);
  }
  if (auto it = v.find("months"); it != v.end()) {
    auto l = list_of<std::uint32_t>(*it, 0, kU32Max, "an integer", Failure::Month);
    if (!l) return fail(std::move(l).error());
    r.months = std::move(*l);
  }
  if (auto it = v.find("start"); it != v.end()) {
    auto d = date_of(*it);
    if (!d) return fail(std::move(d).error());
    r.start = *d;
    has_start = true;
  }
  // For `until` and `times`, null means the same as leaving the field out: no limit. rule_json
  // writes null in that case, so a dumped rule can be read again.
  if (auto it = v.find("until"); it != v.end() && !it->is_null()) {
    auto d = date_of(*it);
    if (!d) return fail(std::move(d).error());
    r.until = *d;
  }
  if (auto it = v.find("times"); it != v.end() && !it->is_null()) {
    auto n = number_of<std::int64_t>(*it, std::numeric_limits<std::int64_t>::min(), kI64Max, "an integer");
    if (!n) return fail(std::move(n).error());
    r.times = *n;
  }
  // Unlike the two fields above, null is refused here, as it is not a boolean.
  if (auto it = v.find("after"); it != v.end()) {
    if (!it->is_boolean()) return fail(invalid_type(*it, "a boolean"));
    r.after = it->get<bool>();
  }
  // Missing fields are reported after the present ones are read, so {"every": "x"} is refused for
  // the type of `every`, not for the missing unit.
  if (!has_unit) return fail(std::string("missing field `unit`"));
  if (!has_start) return fail(std::string("missing field `start`"));
  return r;
}

// The number of the next day of the walk would pass the last writable date.
bool past_the_end(const Matcher::Day& day) { return day.serial > kLastSerial; }


// Builds the parsed value through the parser's event interface, so that a
// key given twice, nesting deeper than a rule has and a number too large
// for any field all stop the reading where they occur, with the field they
// belong to still known.
class Reader {
 public:
  using json = nlohmann::json;

  // Each handler returns true to go on; false makes the parser stop, and problem_ then holds the
  // reason.
  bool null() { return add(json(nullptr)); }
  bool boolean(bool v) { return add(json(v)); }
  bool number_integer(json::number_integer_t v) { return add(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return add(json(v)); }
  bool string(json::string_t& v) { return add(json(std::move(v))); }
  bool binary(json::binary_t&) { return add(json(nullptr)); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // A stack of one means the key belongs to the rule object itself. Only there are duplicates
  // refused and field_ updated, so field_ still names the outer field while its list is being
  // read. The key is copied into seen_ and field_ before it is moved into keys_; the other order
  // would store an emptied string.
  bool key(json::string_t& k) {
    if (stack_.size() == 1) {
      if (std::find(seen_.begin(), seen_.end(), k) != seen_.end()) {
        problem_ = "duplicate field " + shown(k);
        return false;
      }
      seen_.push_back(k);
      field_ = k;
    }
    keys_.back() = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    position_ = position;
    // 406 is the library's error id for a number too large to represent, such as 1e999.
    overflow_ = e.id == 406;
    // The library has no separate id for text that ends early, so this depends on the wording of
    // its message.
    ended_ = std::string_view(e.what()).find("unexpected end of input") != std::string_view::npos;
    return false;
  }

  json& value() { return root_; }

  // Why the reading stopped.
  std::string refusal() const {
    // A reason set by a handler comes first, as parse_error did not run in that case.
    if (problem_) return *problem_;
    if (overflow_) {
      // An overflow inside a numeric field gets the same message as any other bad value there:
      // 1e999 in `times` answers with the 1 to 10000 range. Elsewhere only the byte position is
      // given.
      const std::pair<std::string_view, Failure> own[] = {{"every", Failure::Every},   {"weekdays", Failure::Weekday},
                                                          {"month_days", Failure::MonthDay}, {"nth", Failure::Nth},
                                                          {"months", Failure::Month}, {"times", Failure::Times}};
      for (const auto& [name, failure] : own)
        if (stack_.size() >= 1 && field_ == name) return message(failure);
      return "invalid number at byte " + std::to_string(position_) + ": out of range";
    }
    if (ended_) return "premature end of input";
    return "invalid JSON at byte " + std::to_string(position_);
  }

 private:
  // Puts a value where the reading stands: as the root, at the end of the open array, or under the
  // pending key of the open object. The returned address is what open pushes, so it must point at
  // the stored value and not at the argument.
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    json& slot = top[keys_.back()];
    slot = std::move(v);
    return &slot;
  }
  bool add(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    // The rule object is level one and a list level two. A third level still parses, so [[1]] in
    // `weekdays` gets a precise type error from number_of; a fourth is refused here.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      problem_ = "invalid rule: nested too deeply";
      return false;
    }
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
  // stack_ and keys_ grow in open and shrink here together, so the last key belongs to the
  // innermost container.
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  json root_;
  // The containers being read, outermost first; an element's address is
  // stable while it is read, as nothing is added to its parent meanwhile.
  std::vector<json*> stack_;
  // The pending key of each open container, in step with stack_; the entry stays empty for an
  // array.
  std::vector<std::string> keys_;
  std::vector<std::string> seen_;
  std::string field_;
  std::optional<std::string> problem_;
  std::size_t position_ = 0;
  bool overflow_ = false;
  bool ended_ = false;
};

}  // namespace

// ---- Dates ----

std::string_view unit_name(Unit unit) {
  // These names are the stored form: rule_json writes them and unit_of compares against them, so
  // renaming one makes saved rules unreadable.
  switch (unit) {
    case Unit::Day: return "day";
    case Unit::Week: return "week";
    case Unit::Month: return "month";
    case Unit::Year: return "year";
  }
  return "day";
}

// Returns the reason a text is not a date, or nothing if it is one. Characters are compared with
// the shape first, then the length, then the ranges: "2024-1-05" has invalid characters, "2024-01"
// ends too early and "2023-02-29" is out of range. The month is tested before days_in_month is
// called with it.
std::optional<std::string> date_problem(std::string_view s) {
  constexpr std::string_view kShape = "0000-00-00";
  for (std::size_t i = 0; i < s.size() && i < kShape.size(); ++i) {
    const bool ok = kShape[i] == '-' ? s[i] == '-' : is_digit(s[i]);
    if (!ok) return "input contains invalid characters";
  }
  if (s.size() < kShape.size()) return "premature end of input";
  if (s.size() > kShape.size()) return "trailing input";
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (m < 1 || m > 12 || d < 1 || d > civil::days_in_month(y, m)) return "input is out of range";
  return std::nullopt;
}

// The fixed offsets 0, 5 and 8 are valid only because date_problem has confirmed ten characters of
// the right shape.
std::optional<Date> read_date(std::string_view s) {
  if (date_problem(s)) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  return Date{num(0, 4), num(5, 2), num(8, 2)};
}

std::string format_date(const Date& d) {
  // Room for the widest values: 20 characters for the year, 11 each for month and day, two dashes
  // and the terminator make 45.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(d.year), d.month, d.day);
  return buf;
}

Date add_days(const Date& d, std::int64_t days) { return civil::civil_from_days(civil::serial(d) + days); }

// ---- The walk ----

Matcher::Day Matcher::Day::of(const Date& date) {
  Day day;
  day.serial = civil::serial(date);
  day.date = date;
  day.weekday = civil::weekday_of_serial(day.serial);
  day.length = civil::days_in_month(date.year, date.month);
  return day;
}

// Steps to the next day without converting the serial again, keeping serial, date, weekday and
// month length in agreement. The length is looked up only when the month changes: after 29
// February 2024, day 30 exceeds 29, so the date becomes 1 March and the length 31.
void Matcher::Day::advance() {
  ++serial;
  weekday = weekday == 7 ? 1 : weekday + 1;
  if (++date.day <= length) return;
  date.day = 1;
  if (++date.month > 12) {
    date.month = 1;
    ++date.year;
  }
  length = civil::days_in_month(date.year, date.month);
}

// The has_ flags are kept beside the masks because an empty mask does not mean an empty list:
// month_days holding only -1 gives no bits, yet still restricts the days.
Matcher::Matcher(const Rule& r)
    : unit_(r.unit), every_(r.every), after_(r.after),
      weekday_bits_(bits_of(r.weekdays, 1, 7)), month_day_bits_(bits_of(r.month_days, 1, 31)),
      nth_bits_(bits_of(r.nth, 1, 5)), month_bits_(bits_of(r.months, 1, 12)),
      has_weekdays_(!r.weekdays.empty()), has_month_days_(!r.month_days.empty()), has_nth_(!r.nth.empty()),
      has_months_(!r.months.empty()),
      last_day_(std::find(r.month_days.begin(), r.month_days.end(), -1) != r.month_days.end()),
      last_nth_(std::find(r.nth.begin(), r.nth.end(), -1) != r.nth.end()), start_(r.start),
      start_serial_(civil::serial(r.start)), start_monday_(0), start_weekday_(civil::weekday(r.start)) {
  // The Monday of the week the start lies in, from which weeks are counted. A start on Wednesday,
  // weekday 3, goes back two days.
  start_monday_ = start_serial_ - (start_weekday_ - 1);
  if (r.until) until_serial_ = civil::serial(*r.until);
}

// Decides the day within a month for the month and year units. The choices have a fixed
// precedence: nth with weekdays, then month_days, then weekdays alone, then the day of the start;
// a later one is not consulted once an earlier one is set.
bool Matcher::day_test(const Day& x) const {
  const int d = x.date.day, len = x.length;
  if (has_nth_) {
    if (!has_bit(weekday_bits_, x.weekday)) return false;
    // Day 15 gives 14 / 7 + 1 = 3, the third such weekday. It is the last one if a week later
    // falls outside the month: in 31 days, the 25th is (32 > 31) and the 24th is not.
    return has_bit(nth_bits_, (d - 1) / 7 + 1) || (last_nth_ && d + 7 > len);
  }
  if (has_month_days_) {
    if (d < len) return has_bit(month_day_bits_, d);
    // The last day of the month stands for -1 and for every day at or past
    // it: 31 falls on 30 April.
    return last_day_ || (month_day_bits_ >> len) != 0;
  }
  if (has_weekdays_) return has_bit(weekday_bits_, x.weekday);
  // With no list set, a start on the 31st falls on 30 April and on the last day of February.
  return d == std::min(start_.day, len);
}

// Tells whether a day fits the pattern, without regard to `times`; next and Tally do that
// counting.
bool Matcher::matches(const Day& x) const {
  // Besides applying the limits, this keeps the differences below from being negative, which the
  // casts to unsigned rely on.
  if (x.serial < start_serial_ || (until_serial_ && x.serial > *until_serial_)) return false;
  if (after_) return x.serial == start_serial_;
  // A rule that was never checked may hold 0, and the remainders below would divide by it.
  if (every_ == 0) return false;
  const bool month_ok = !has_months_ || has_bit(month_bits_, x.date.month);
  switch (unit_) {
    case Unit::Day:
      return month_ok && static_cast<std::uint64_t>(x.serial - start_serial_) % every_ == 0 &&
             (!has_weekdays_ || has_bit(weekday_bits_, x.weekday));
    case Unit::Week: {
      const bool weekday_ok = has_weekdays_ ? has_bit(weekday_bits_, x.weekday) : x.weekday == start_weekday_;
      // Counts from Monday to Monday, so the division is exact. With a Thursday start and every 2
      // weeks, the Monday four days later is in week 1 and does not match; the one eleven days
      // later is in week 2 and does.
      const std::int64_t weeks = (x.serial - (x.weekday - 1) - start_monday_) / 7;
      return weekday_ok && month_ok && static_cast<std::uint64_t>(weeks) % every_ == 0;
    }
    case Unit::Month: {
      // From November 2023 to February 2024 this is 12 + (2 - 11) = 3, so a rule of every 3 months
      // matches.
      const std::int64_t months = (x.date.year - start_.year) * 12 + (x.date.month - start_.month);
      return month_ok && static_cast<std::uint64_t>(months) % every_ == 0 && day_test(x);
    }
    case Unit::Year: {
      // Without a list of months a yearly rule keeps to the month of its start, so one starting on
      // 29 February falls on the 28th in common years.
      const bool in_month = has_months_ ? month_ok : x.date.month == start_.month;
      return in_month && static_cast<std::uint64_t>(x.date.year - start_.year) % every_ == 0 && day_test(x);
    }
  }
  return false;
}

bool Matcher::matches(const Date& date) const { return matches(Day::of(date)); }

// The number of days in a row without a match after which next stops looking. It grows with the
// interval, as longer gaps are then normal: `every` 1 allows 4392 + 31 = 4423 days. The cap on
// `every` keeps the products far from overflowing, even for an unchecked rule.
std::int64_t miss_limit(const Rule& rule) {
  const auto every = static_cast<std::int64_t>(std::min<std::uint64_t>(rule.every, 1'000'000));
  if (rule.unit == Unit::Year) return std::min<std::int64_t>(every, 40) * 4392 + 31 * every;
  return 4392 + 31 * every;
}

// ---- Rule ----

bool Rule::matches(const Date& date) const { return Matcher(*this).matches(date); }

std::vector<Date> Rule::next(const Date& from, std::size_t count) const {
  std::optional<Date> gave_up;
  return next(from, count, gave_up);
}

std::vector<Date> Rule::next(const Date& from, std::size_t count, std::optional<Date>& gave_up) const {
  // Cleared first so that no earlier value remains. It is set only when the walk ends for lack of
  // matches, to the last day examined, which lets the caller tell that from a rule that has ended.
  gave_up.reset();
  std::vector<Date> out;
  if (count == 0) return out;
  // Such a rule has a single day known in advance, the later of `from` and the start, however many
  // were asked for.
  if (after) {
    const Date d = std::max(from, start);
    if (until && *until < d) return out;
    out.push_back(d);
    return out;
  }
  // A count below one (a rule no check passed) falls on no day, as the
  // count of times says.
  if (times && *times < 1) return out;
  const Matcher matcher(*this);
  // With a count limit the walk starts at the start, so that the earlier
  // days are counted.
  Matcher::Day day = Matcher::Day::of(times ? start : std::max(from, start));
  const std::int64_t from_serial = civil::serial(from);
  const std::int64_t limit = miss_limit(*this);
  // No end date walks to the end of the calendar (g++ 12 at -O3 takes an
  // optional here for uninitialised).
  const std::int64_t until_serial =
      until ? civil::serial(*until) : std::numeric_limits<std::int64_t>::max();
  std::int64_t misses = 0, occurrences = 0;
  // Days before `from` raise the count but are not returned. For a daily rule of 3 times starting
  // on 1 January, asked from 3 January, the first two only count, the third is returned and the
  // walk stops.
  for (; !past_the_end(day); day.advance()) {
    if (matcher.matches(day)) {
      ++occurrences;
      misses = 0;
      if (day.serial >= from_serial) out.push_back(day.date);
    } else {
      ++misses;
    }
    // Tested before the miss limit, so a walk that is complete on that day is not reported as
    // given up. The day after `until` may be examined, but the matcher refuses it.
    if (out.size() >= count || day.serial > until_serial || (times && occurrences >= *times)) break;
    if (misses >= limit) {
      gave_up = day.date;
      break;
    }
  }
  return out;
}

Expected<void, std::string> Rule::check() const {
  if (auto f = first_failure(*this)) return fail(message(*f));
  return {};
}

// Refuses unknown keys before reading any field. The result has the right types but unchecked
// ranges, so a caller other than parse must still call check.
Expected<Rule, std::string> Rule::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct Rule"));
  for (const auto& item : value.items())
    if (std::find(std::begin(kFields), std::end(kFields), item.key()) == std::end(kFields))
      return fail(unknown_field(item.key()));
  return read_fields(value);
}

Expected<Rule, std::string> Rule::parse(std::string_view text) {
  if (text.size() > kMaxText) return fail(std::string("invalid rule: longer than 65536 bytes"));
  Reader reader;
  // By default the library also refuses anything but whitespace after the value, so a text holds
  // exactly one rule.
  if (!nlohmann::json::sax_parse(text, &reader)) return fail(reader.refusal());
  auto rule = from_json(reader.value());
  if (!rule) return rule;
  if (auto ok = rule->check(); !ok) return fail(ok.error());
  return rule;
}

std::optional<Rule> Rule::read(std::string_view text) {
  auto rule = parse(text);
  if (!rule) return std::nullopt;
  return std::move(*rule);
}

std::string Rule::dump() const {
  // Plain json would sort the keys by name; the ordered kind keeps the order in which rule_json
  // writes them.
  nlohmann::ordered_json j = *this;
  return j.dump();
}

// ---- Counting ----

Tally::Tally(const Rule& rule)
    : matcher_(rule), start_(rule.start), times_(rule.times), walked_(Matcher::Day::of(rule.start)) {}

// Tells whether the date is one of the rule's days, within its count. Between calls count_ holds
// the number of matching days before walked_, so dates asked in rising order continue the same
// walk.
bool Tally::falls_on(const Date& date) {
  const Matcher::Day target = Matcher::Day::of(date);
  if (!matcher_.matches(target)) return false;
  if (!times_) return true;
  // The walk cannot go backwards, so an earlier date starts it again with the count at zero.
  if (target.serial < walked_.serial) {
    walked_ = Matcher::Day::of(start_);
    count_ = 0;
  }
  for (; walked_.serial < target.serial && count_ < *times_; walked_.advance())
    if (matcher_.matches(walked_)) ++count_;
  // count_ is now the number of occurrences before the date. With `times` 3, the third has 2
  // before it and counts; the fourth has 3 and does not.
  return count_ < *times_;
}

// Suits a single question. With `times` set, each call walks from the start again, so for many
// dates a Tally that is kept is cheaper.
bool falls_on(const Rule& rule, const Date& date) { return Tally(rule).falls_on(date); }

namespace {

// Both kinds of JSON document take a Rule the same way.
template <class Json>
void rule_json(Json& j, const Rule& rule) {
  j = Json::object();
  j["unit"] = unit_name(rule.unit);
  j["every"] = rule.every;
  j["weekdays"] = rule.weekdays;
  j["month_days"] = rule.month_days;
  j["nth"] = rule.nth;
  j["months"] = rule.months;
  j["start"] = format_date(rule.start);
  j["until"] = rule.until ? Json(format_date(*rule.until)) : Json(nullptr);
  j["times"] = rule.times ? Json(*rule.times) : Json(nullptr);
  // Written only when true; read_fields accepts a rule without it.
  if (rule.after) j["after"] = true;
}

}  // namespace

void to_json(nlohmann::json& j, const Rule& rule) { rule_json(j, rule); }
void to_json(nlohmann::ordered_json& j, const Rule& rule) { rule_json(j, rule); }

}  // namespace routine
