// Reading a routine rule from a JSON value. An object's members are read
// in the byte order of their names (so of several bad members the first by
// name is reported), an array's elements in member order.
#include "cli/rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "cli/cli.h"
#include "cli/json_text.h"
#include "core/base/dates.h"

namespace cli {
namespace {

using nlohmann::json;
using routine::Rule;
using routine::Unit;

// The order is part of the array form: rule_from_array pairs element i with name i and counts on
// `start` being at 6. A name added here also needs its branch in read_member, whose last lines
// take whatever is left as `after`.
constexpr std::string_view kMembers[] = {"unit",   "every", "weekdays", "month_days", "nth",
                                         "months", "start", "until",    "times",      "after"};

// Quotes a text for a refusal as JSON in pure ASCII, with line breaks escaped and invalid UTF-8
// replaced, so the message stays on one line. A result over 60 characters is cut to 56 plus the
// three dots and the closing quote, 60 in all; being ASCII, it can't be cut inside a multibyte
// character.
std::string shown_text(std::string_view text) {
  std::string shown = json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
  if (shown.size() > 60) shown = shown.substr(0, 56) + "...\"";
  return shown;
}

// Names a value's type for a refusal. An integer too long for 64 bits is asked for first, since
// the library has no integer type for it and the switch would not show the digits as they were
// written.
std::string found(const json& v) {
  if (auto digits = long_integer(v)) return "integer `" + std::string(*digits) + "`";
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + shown_text(v.get_ref<const std::string&>());
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "a value";
  }
}

std::string wrong_type(const json& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

// For integers only: shows the digits as written when the number is too long for 64 bits,
// otherwise the library's own spelling.
std::string out_of_range(const json& v, std::string_view expected) {
  const auto digits = long_integer(v);
  return "invalid value: integer `" + (digits ? std::string(*digits) : v.dump()) + "`, expected " +
         std::string(expected);
}

// Joins the names in backquotes: `unit` and `every` come out as "`unit`, `every`".
std::string listed(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", `" : "`") + std::string(names[i]) + "`";
  return out;
}

// A JSON integer within [low, high]; floating point numbers are refused
// even when whole, and an integer too long for 64 bits is out of range.
template <class T>
Expected<T, std::string> integer(const json& v, std::string_view expected) {
  if (long_integer(v)) return fail(out_of_range(v, expected));
  // Must come before the signed case, because the library's is_number_integer is true for unsigned
  // values too. Read as signed, 9223372036854775808 would turn negative instead of being refused
  // as above the 64-bit maximum.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(out_of_range(v, expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const std::int64_t n = v.get<std::int64_t>();
    // For an unsigned T the minimum is 0, so -1 stops at the first test. The `n > 0` guard keeps
    // negative numbers out of the unsigned comparison: for a 32-bit signed T, -1 would otherwise
    // become 18446744073709551615 and be refused.
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return fail(out_of_range(v, expected));
    return static_cast<T>(n);
  }
  return fail(wrong_type(v, expected));
}

// Stops at the first bad element and names that element in the refusal. An empty array gives an
// empty list; null is not an array and is refused.
template <class T>
Expected<std::vector<T>, std::string> integers(const json& v, std::string_view expected) {
  if (!v.is_array()) return fail(wrong_type(v, "an array"));
  std::vector<T> out;
  for (const json& e : v) {
    auto n = integer<T>(e, expected);
    if (!n) return fail(std::move(n).error());
    out.push_back(*n);
  }
  return out;
}

Expected<routine::Date, std::string> date(const json& v) {
  if (!v.is_string()) return fail(wrong_type(v, "a date \"YYYY-MM-DD\""));
  const std::string& s = v.get_ref<const std::string&>();
  // The dereference below relies on this check: read_date is only called on a text in which
  // date_problem found nothing.
  if (auto problem = routine::date_problem(s)) return fail(*problem);
  return *routine::read_date(s);
}

// These texts end up in the refusals and must match the T that integer is called with: kI64 with
// int64, kU32 with uint32, kI32 with int32.
constexpr std::string_view kI64 = "a whole number of 64 bits";
constexpr std::string_view kU32 = "a whole number from 0 to 4294967295";
constexpr std::string_view kI32 = "a whole number from -2147483648 to 2147483647";

// Reads one member into the rule; `name` is one of kMembers.
Expected<void, std::string> read_member(Rule& r, std::string_view name, const json& v) {
  // Stores a value that was read, or passes its refusal on and leaves the field as it was.
  auto take = [](auto got, auto& into) -> Expected<void, std::string> {
    if (!got) return fail(std::move(got).error());
    into = std::move(*got);
    return {};
  };
  if (name == "unit") return take(unit_from_value(v), r.unit);
  if (name == "every") {
    auto n = integer<std::int64_t>(v, kI64);
    if (!n) return fail(std::move(n).error());
    // A count below 1 stays out of range of the rule's own check.
    r.every = *n < 1 ? 0 : static_cast<std::uint64_t>(*n);
    return {};
  }
  if (name == "weekdays") return take(integers<std::uint32_t>(v, kU32), r.weekdays);
  if (name == "month_days") return take(integers<std::int32_t>(v, kI32), r.month_days);
  if (name == "nth") return take(integers<std::int32_t>(v, kI32), r.nth);
  if (name == "months") return take(integers<std::uint32_t>(v, kU32), r.months);
  if (name == "start") return take(date(v), r.start);
  if (name == "until") {
    // Null means the same as leaving the member out. Only `until` and `times` accept it; elsewhere
    // null is a wrong type.
    if (v.is_null()) return {};
    auto d = date(v);
    if (!d) return fail(std::move(d).error());
    r.until = *d;
    return {};
  }
  if (name == "times") {
    if (v.is_null()) return {};
    auto n = integer<std::int64_t>(v, kI64);
    if (!n) return fail(std::move(n).error());
    // Only the 64-bit range is judged here, so zero and negative counts are stored as they are.
    r.times = *n;
    return {};
  }
  // Only `after` is left at this point, as both callers pass names from kMembers.
  if (!v.is_boolean()) return fail(wrong_type(v, "a boolean"));
  r.after = v.get<bool>();
  return {};
}

}  // namespace

// Takes a unit as a text, "week", or as an object with that name as its single member and null as
// the value, {"week":null}.
Expected<Unit, std::string> unit_from_value(const json& v) {
  auto word = [](const std::string& s) -> Expected<Unit, std::string> {
    for (Unit u : {Unit::Day, Unit::Week, Unit::Month, Unit::Year})
      if (s == routine::unit_name(u)) return u;
    return fail("unknown variant " + shown_text(s) + ", expected one of `day`, `week`, `month`, `year`");
  };
  if (v.is_string()) return word(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // Also guards the lines below: an empty object has no first member to look at.
    if (v.size() != 1) return fail("invalid length " + std::to_string(v.size()) + ", expected an object with a single member");
    auto unit = word(v.begin().key());
    if (!unit) return unit;
    if (!v.begin().value().is_null()) return fail(wrong_type(v.begin().value(), "null"));
    return unit;
  }
  return fail(wrong_type(v, "a text or an object"));
}

// Refuses at the first bad or unknown member, and looks for missing ones only after the loop:
// {"every":"x"} is refused for its text, not for the missing `unit`. Optional members that are
// absent keep the defaults of Rule.
Expected<Rule, std::string> rule_from_object(const json& value) {
  Rule r;
  bool has_unit = false, has_start = false;
  // nlohmann::json keeps an object's members in the byte order of their
  // names, the last of a name written twice.
  for (const auto& [name, member] : value.items()) {
    if (std::find(std::begin(kMembers), std::end(kMembers), name) == std::end(kMembers))
      return fail("unknown field " + shown_text(name) + ", expected one of " + listed(kMembers));
    if (auto ok = read_member(r, name, member); !ok) return fail(ok.error());
    has_unit = has_unit || name == "unit";
    has_start = has_start || name == "start";
  }
  if (!has_unit) return fail(std::string("missing field `unit`"));
  if (!has_start) return fail(std::string("missing field `start`"));
  return r;
}

// Reads elements by position. The first seven, up to `start`, are required; `until`, `times` and
// `after` may be left off the end.
Expected<Rule, std::string> rule_from_array(const json& value) {
  constexpr std::size_t kAll = std::size(kMembers), kStart = 6;
  const std::size_t n = value.size();
  if (n > kAll) return fail("invalid length " + std::to_string(n) + ", expected fewer elements in the array");
  if (n == 0) return fail(std::string("invalid length 0, expected an array of the ten members of a rule"));
  Rule r;
  for (std::size_t i = 0; i < kAll; ++i) {
    if (i >= n) {
      // With seven elements the first missing index is 7, past kStart, so the loop ends and the
      // rest keep their defaults. With fewer, `start` itself is missing and the rule is refused,
      // but only after the elements present have been read, so a bad one among them is reported
      // first.
      if (i <= kStart) return fail(std::string("invalid length 6, expected an array of the ten members of a rule"));
      break;
    }
    if (auto ok = read_member(r, kMembers[i], value[i]); !ok) return fail(ok.error());
  }
  return r;
}

Expected<Rule, std::string> rule_from_value(json value) {
  if (value.is_object()) return rule_from_object(value);
  if (value.is_array()) return rule_from_array(value);
  return fail(wrong_type(value, "a rule object or array"));
}

Result<Rule> rule_of(json value) {
  // Only an object with no `start` at all gets today's date. A `start` of null counts as present
  // and is refused by date, and an array has to carry its own date at index 6.
  if (value.is_object() && !value.contains("start")) value["start"] = store::today();
  auto rule = rule_from_value(std::move(value));
  if (!rule) return said("The rule is not valid: " + rule.error());
  return std::move(*rule);
}

}  // namespace cli
