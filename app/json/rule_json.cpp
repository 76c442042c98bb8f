/*
 * Writes routine rules, units and whole routines as JSON, and reads rules and units back.
 * read_rule brings its input to a single shape, an object whose unit is a plain word, and hands
 * that to Rule::from_json, so defaults and most type checks stay in one place. Refusals travel
 * back as text in the Expected, and the first one ends the read.
 */
#include "app/json/rule_json.h"

#include <array>
#include <string_view>

#include "app/json/day_json.h"
#include "core/store/routines.h"

namespace app::json {
namespace {

// The rule's fields in the order they are written and stand in an array.
constexpr std::array<std::string_view, 10> kFields = {"unit", "every",  "weekdays", "month_days", "nth",
                                                      "months", "start", "until", "times", "after"};
// An array must reach `start` to be a rule.
constexpr std::size_t kRequired = 7;
// unit_named compares against these names only; a unit left out here could be written but not read
// back.
constexpr std::array<routine::Unit, 4> kUnits = {routine::Unit::Day, routine::Unit::Week, routine::Unit::Month,
                                                 routine::Unit::Year};

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + routine::found(v) + ", expected " + std::string(expected);
}

// The match is exact, so "Week" is refused while "week" is read.
Expected<routine::Unit, std::string> unit_named(std::string_view word) {
  for (auto u : kUnits)
    if (word == routine::unit_name(u)) return u;
  // The word quoted as the reader's refusals quote texts: found() says
  // "string " and then the quoted text.
  constexpr std::string_view kString = "string ";
  // For the word Week, found() gives string "Week"; cutting the first 7 characters leaves "Week"
  // with its quotes.
  return fail("unknown variant " + routine::found(nlohmann::json(std::string(word))).substr(kString.size()) +
              ", expected one of `day`, `week`, `month`, `year`");
}

template <class N>
void numbers(Writer& w, const std::vector<N>& list) {
  w.begin_array();
  for (N n : list) w.integer(n);
  w.end_array();
}

}  // namespace

void write(Writer& w, routine::Unit unit) { w.text(routine::unit_name(unit)); }

// The keys are spelled out here apart from kFields, so a field added or moved must change in both
// places.
void write(Writer& w, const routine::Rule& rule) {
  w.begin_object();
  w.key("unit").text(routine::unit_name(rule.unit));
  w.key("every").count(rule.every);
  w.key("weekdays");
  numbers(w, rule.weekdays);
  w.key("month_days");
  numbers(w, rule.month_days);
  w.key("nth");
  numbers(w, rule.nth);
  w.key("months");
  numbers(w, rule.months);
  w.key("start").text(routine::format_date(rule.start));
  w.key("until");
  if (rule.until)
    w.text(routine::format_date(*rule.until));
  else
    w.null();
  // An unset limit is written as null, whereas `after` below is left out altogether when false.
  w.key("times").integer(rule.times);
  if (rule.after) w.key("after").boolean(true);
  w.end_object();
}

void write(Writer& w, const store::Routine& r) {
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("text").text(r.text);
  w.key("rule");
  write(w, r.rule);
  w.key("remind").text(r.remind);
  w.key("minutes").integer(r.minutes);
  w.key("paused").boolean(r.paused);
  w.key("muted").boolean(r.muted);
  w.key("about").text(r.about);  // translated by the store
  w.key("next").text(r.next);
  w.key("next_after").text(r.next_after);
  w.key("broken").boolean(r.broken);
  w.key("kept").integer(r.kept);
  w.key("waiting").boolean(r.waiting);
  w.key("kept_words").text(r.kept_words);  // translated by the store
  w.key("skipped").texts(r.skipped);
  w.end_object();
}

// In the object form the key is checked before its value, so {"weekly":1} is refused for the
// unknown word and not for the 1.
Expected<routine::Unit, std::string> read_unit(const nlohmann::json& value) {
  if (value.is_string()) return unit_named(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1)
      return fail("invalid length " + std::to_string(value.size()) + ", expected map with a single key");
    auto only = value.begin();
    auto unit = unit_named(only.key());
    if (!unit) return unit;
    if (!only->is_null()) return fail(invalid_type(*only, "unit variant"));
    return unit;
  }
  return fail(invalid_type(value, "enum Unit"));
}

// The fields go through Rule::from_json, the one reader of a rule's fields
// (unknown keys, types, defaults, the two required fields); this adds the
// array form and the unit's object form.
Expected<routine::Rule, std::string> read_rule(const nlohmann::json& value) {
  nlohmann::json fields;
  if (value.is_object()) {
    // A copy, because the unit is overwritten below and the caller's value is const.
    fields = value;
  } else if (value.is_array()) {
    if (value.size() > kFields.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    if (value.size() < kRequired)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Rule with 10 elements");
    fields = nlohmann::json::object();
    // Gives each value its field's name by position: the value at index 6 becomes "start". Fields
    // past the end of a short array stay absent and so get their defaults.
    for (std::size_t i = 0; i < value.size(); ++i) fields[std::string(kFields[i])] = value[i];
  } else {
    return fail(invalid_type(value, "struct Rule"));
  }
  // A missing unit is passed over here; Rule::from_json reports it. A bad unit is refused before
  // the other fields are looked at, and {"week":null} is replaced by "week".
  if (auto it = fields.find("unit"); it != fields.end()) {
    auto unit = read_unit(*it);
    if (!unit) return fail(std::move(unit).error());
    *it = std::string(routine::unit_name(*unit));
  }
  return routine::Rule::from_json(fields);
}

}  // namespace app::json
