/*
 * Turns the JSON arguments of a call into typed values, led by the parameters of the command's
 * spec. bind walks those parameters in order, deals with repeated, missing and null keys itself,
 * and passes each remaining value to convert, which picks the check for its kind. The number
 * helpers report a failure as a message template, and refuse fills in the command and key. Rules
 * and places go through the replaceable functions in readers(), with the core's as the fallback.
 */
#include "app/commands/binder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/l10n.h"

namespace app {

namespace {

using nlohmann::json;

Expected<routine::Rule, std::string> core_rule(const json& value) { return routine::Rule::from_json(value); }

Expected<place::Place, std::string> core_place(const json& value) {
  // Text such as "Warsaw" stops here; only an object or an array reaches the place reader.
  if (!value.is_object() && !value.is_array()) return fail(std::string("invalid type: expected struct Place"));
  auto place = place::from_json_value(value);
  if (!place) return fail(std::string("invalid place"));
  return *place;
}

// Why one value cannot be bound; the message names command and key.
std::string refuse(std::string_view message, const Spec& spec, std::string_view key) {
  return l10n::fill(message, {{"cmd", spec.name}, {"key", key}});
}

constexpr std::string_view kMissing = "The command {cmd} needs the argument {key}.";
constexpr std::string_view kNotText = "The argument {key} of {cmd} must be text.";
constexpr std::string_view kNotWhole =
    "The argument {key} of {cmd} must be a whole number, written without a fraction or an exponent.";
constexpr std::string_view kRange = "The argument {key} of {cmd} is out of range.";
constexpr std::string_view kNegative = "The argument {key} of {cmd} must not be negative.";
constexpr std::string_view kNotSwitch = "The argument {key} of {cmd} must be true or false.";
constexpr std::string_view kNotTexts = "The argument {key} of {cmd} must be a list of texts.";
constexpr std::string_view kNotIntegers = "The argument {key} of {cmd} must be a list of whole numbers.";
constexpr std::string_view kTwice = "The argument {key} of {cmd} has a key given twice.";
constexpr std::string_view kNoObject = "The arguments of {cmd} are not an object, so {key} is missing.";

// An integer value, or the message of why not (empty on success).
std::string_view integer_of(const json& v, std::int64_t& out) {
  // This test has to come before is_number_integer, which is true for unsigned numbers too. What
  // reaches the second branch is therefore a signed value, which always fits.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return kRange;
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_float()) {
    // A whole value beyond 64 bits comes from the parser as a float.
    double d = v.get<double>();
    // The bound lies just under 2^63, about 9.223e18. 18446744073709551616 arrives as roughly
    // 1.8447e19, has no fraction and passes the bound, so it is out of range. 1e3 has no fraction
    // either but is far smaller, so it ends as kNotWhole, like 1.5.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) >= 9.2e18) return kRange;
    return kNotWhole;
  }
  return kNotWhole;
}

// Returns an empty view on success and a message template otherwise; out is written only on
// success.
std::string_view unsigned_of(const json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer()) return kNegative;  // the parser keeps 0 and up as unsigned
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 1.8e19 lies just under 2^64, so a whole number too large for 64 bits is told apart from a
    // small one written as 3.0.
    if (std::isfinite(d) && std::trunc(d) == d && d >= 1.8e19) return kRange;
    // -1.0 is reported as negative, while -1.5 falls through and is reported as not whole.
    if (std::isfinite(d) && d < 0 && std::trunc(d) == d) return kNegative;
    return kNotWhole;
  }
  return kNotWhole;
}

// A structured value its reader refused, with the reader's own words.
Expected<Args::Value, std::string> invalid(const Spec& spec, const Param& p, const std::string& why) {
  return fail(l10n::fill("The argument {key} of {cmd} is not valid: {e}", {{"cmd", spec.name}, {"key", p.key}, {"e", why}}));
}

// Converts one present, non-null value; the message on failure.
Expected<Args::Value, std::string> convert(const Spec& spec, const Param& p, const json& v) {
  auto no = [&](std::string_view message) { return Expected<Args::Value, std::string>(refuse(message, spec, p.key)); };
  switch (p.kind) {
    case Kind::Text:
    case Kind::OptText:
      if (!v.is_string()) return no(kNotText);
      return Args::Value(v.get<std::string>());
    case Kind::Integer:
    case Kind::OptInteger: {
      std::int64_t n = 0;
      if (auto why = integer_of(v, n); !why.empty()) return no(why);
      return Args::Value(n);
    }
    case Kind::Unsigned: {
      std::uint64_t n = 0;
      if (auto why = unsigned_of(v, n); !why.empty()) return no(why);
      return Args::Value(n);
    }
    case Kind::Switch:
    case Kind::OptSwitch:
      if (!v.is_boolean()) return no(kNotSwitch);
      return Args::Value(v.get<bool>());
    case Kind::Texts:
    case Kind::OptTexts: {
      if (!v.is_array()) return no(kNotTexts);
      std::vector<std::string> out;
      out.reserve(v.size());
      for (const auto& item : v) {
        if (!item.is_string()) return no(kNotTexts);
        out.push_back(item.get<std::string>());
      }
      return Args::Value(std::move(out));
    }
    case Kind::Integers: {
      if (!v.is_array()) return no(kNotIntegers);
      std::vector<std::int64_t> out;
      out.reserve(v.size());
      for (const auto& item : v) {
        std::int64_t n = 0;
        // The element's own reason is dropped: 9223372036854775808 inside a list gives
        // kNotIntegers, not kRange, because the message speaks of the whole argument.
        if (!integer_of(item, n).empty()) return no(kNotIntegers);
        out.push_back(n);
      }
      return Args::Value(std::move(out));
    }
    case Kind::Rule: {
      // A reader set in readers() goes first; the core's is used while the pointer is null.
      auto read = readers().rule ? readers().rule(v) : core_rule(v);
      if (!read) return invalid(spec, p, read.error());
      return Args::Value(std::move(*read));
    }
    case Kind::OptPlace: {
      auto read = readers().place ? readers().place(v) : core_place(v);
      if (!read) return invalid(spec, p, read.error());
      return Args::Value(std::move(*read));
    }
  }
  return no(kNotText);
}

}  // namespace

// One instance for the whole program, created on first use. Setting a pointer in it changes how
// every later call reads that kind.
Readers& readers() {
  static Readers r;
  return r;
}

Expected<Args, std::string> bind(const Spec& spec, const CallArgs& call) {
  std::vector<Args::Value> values;
  values.reserve(spec.params.size());
  bool object = call.value && call.value->is_object();
  // The spec leads the loop, not the call: keys the spec does not know are ignored, and a command
  // without parameters accepts any arguments, even null or a list.
  for (const Param& p : spec.params) {
    if (!object) {
      // Arguments that are not an object: the first argument fails, optional
      // or not.
      return fail(refuse(kNoObject, spec, p.key));
    }
    // Tested before the lookup, so a repeated key is refused even when the value the parser kept
    // would convert.
    if (std::find(call.repeated.begin(), call.repeated.end(), p.key) != call.repeated.end()) {
      return fail(refuse(kTwice, spec, p.key));
    }
    auto it = call.value->find(p.key);
    if (it == call.value->end() || it->is_null()) {
      if (!optional(p.kind)) return fail(refuse(kMissing, spec, p.key));
      // The empty placeholder keeps values in step with spec.params; without it, every later
      // argument would be read under the wrong key.
      values.emplace_back(std::monostate{});
      continue;
    }
    auto v = convert(spec, p, *it);
    if (!v) return fail(std::move(v).error());
    values.push_back(std::move(*v));
  }
  // The result holds a view of spec.params, so the spec must live longer than the returned Args.
  return Args(spec.params, std::move(values));
}

std::string unknown_command(std::string_view name) {
  return l10n::fill("There is no command named “{cmd}”.", {{"cmd", name}});
}

}  // namespace app
