/*
 * Checks the JSON forms of rules, units, routines and places. Most cases are round trips: JSON
 * text is parsed, read into a value and written again, and the output is compared as a whole
 * string, so defaults, key order and number format are tested together. A refusal becomes a string
 * starting with "refused: ", which lets accepted and rejected inputs share one table.
 */
#include "app/json/rule_json.h"

#include <gtest/gtest.h>

#include <string>

#include "app/json/place_json.h"
#include "core/store/routines.h"

namespace {
namespace rule_json_test {

using app::json::Writer;
using nlohmann::json;

// Overload resolution on T chooses the writer, so the same helper serves rules, units, routines
// and places.
template <class T>
std::string text_of(const T& value) {
  Writer w;
  app::json::write(w, value);
  return w.str();
}

// The rule read from JSON text and written again, or the reader's refusal.
std::string round_trip(const std::string& text) {
  // json::parse throws on malformed text, so each input must be valid JSON; only the reader's own
  // refusals come back as strings.
  auto rule = app::json::read_rule(json::parse(text));
  if (!rule) return "refused: " + rule.error();
  return text_of(*rule);
}

// The same round trip for a place, through read_place.
std::string place_of(const std::string& text) {
  auto p = app::json::read_place(json::parse(text));
  if (!p) return "refused: " + p.error();
  return text_of(*p);
}

// Covers both forms of a rule. In the array form seven values are the least that is accepted,
// since "start" stands at index 6, and ten the most: the table has arrays of 7 and 10 that pass
// and arrays of 0, 6 and 11 that are refused.
TEST(RuleJson, RulesReadAndWriteBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An accepted row shows in its output what the reader filled in:
  // {"unit":"week","start":"2026-03-09"} comes back with "every":1, four empty lists and null for
  // "until" and "times". An explicit "after":false comes back without the key, and {"year":null}
  // comes back as the plain word "year".
  const Case cases[] = {
      // Only the required keys: every 1, empty lists, no end, no limit, after left out.
      {R"({"unit":"week","start":"2026-03-09"})",
       R"({"unit":"week","every":1,"weekdays":[],"month_days":[],"nth":[],"months":[],"start":"2026-03-09","until":null,"times":null})"},
      {R"({"after":false,"unit":"day","every":3,"start":"2026-03-09"})",
       R"({"unit":"day","every":3,"weekdays":[],"month_days":[],"nth":[],"months":[],"start":"2026-03-09","until":null,"times":null})"},
      {R"({"unit":"day","every":2,"start":"2026-03-09","after":true})",
       R"({"unit":"day","every":2,"weekdays":[],"month_days":[],"nth":[],"months":[],"start":"2026-03-09","until":null,"times":null,"after":true})"},
      {R"({"unit":"month","weekdays":[1,5],"nth":[-1],"months":[3,12],"start":"2026-01-01","until":"2027-01-01","times":10})",
       R"({"unit":"month","every":1,"weekdays":[1,5],"month_days":[],"nth":[-1],"months":[3,12],"start":"2026-01-01","until":"2027-01-01","times":10})"},
      {R"({"unit":{"year":null},"month_days":[-1,15],"start":"2026-02-01","until":null,"times":null})",
       R"({"unit":"year","every":1,"weekdays":[],"month_days":[-1,15],"nth":[],"months":[],"start":"2026-02-01","until":null,"times":null})"},
      // The array form: values in field order, ending early after start.
      {R"(["week",2,[1],[],[],[],"2026-03-09"])",
       R"({"unit":"week","every":2,"weekdays":[1],"month_days":[],"nth":[],"months":[],"start":"2026-03-09","until":null,"times":null})"},
      {R"(["day",1,[],[],[],[],"2026-03-09",null,null,true])",
       R"({"unit":"day","every":1,"weekdays":[],"month_days":[],"nth":[],"months":[],"start":"2026-03-09","until":null,"times":null,"after":true})"},
      // Refusals.
      {R"({"unit":"week"})", "refused: missing field `start`"},
      {R"({"every":2})", "refused: missing field `unit`"},
      {R"({"unit":"week","start":"2026-03-09","colour":"red"})",
       "refused: unknown field \"colour\", expected one of `unit`, `every`, `weekdays`, `month_days`, `nth`, "
       "`months`, `start`, `until`, `times`, `after`"},
      {R"({"unit":"Week","start":"2026-03-09"})",
       "refused: unknown variant \"Week\", expected one of `day`, `week`, `month`, `year`"},
      {R"({"unit":{"month":1},"start":"2026-03-09"})", "refused: invalid type: integer `1`, expected unit variant"},
      {R"({"unit":{},"start":"2026-03-09"})", "refused: invalid length 0, expected map with a single key"},
      {R"({"unit":7,"start":"2026-03-09"})", "refused: invalid type: integer `7`, expected enum Unit"},
      {R"({"unit":"day","every":1.5,"start":"2026-03-09"})",
       "refused: invalid type: floating point `1.5`, expected an integer"},
      {R"({"unit":"day","weekdays":null,"start":"2026-03-09"})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"unit":"day","start":"2026-02-30"})", "refused: input is out of range"},
      {R"({"unit":"day","start":"2026-03-09","after":null})", "refused: invalid type: null, expected a boolean"},
      {R"(null)", "refused: invalid type: null, expected struct Rule"},
      {R"("day")", "refused: invalid type: string \"day\", expected struct Rule"},
      {R"([])", "refused: invalid length 0, expected struct Rule with 10 elements"},
      {R"(["day",1,[],[],[],[]])", "refused: invalid length 6, expected struct Rule with 10 elements"},
      {R"(["day",1,[],[],[],[],"2026-03-09",null,null,false,1])",
       "refused: invalid length 11, expected fewer elements in array"},
  };
  // The input is added to the message because all rows fail at this same line.
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(RuleJson, UnitsReadFromTheirWordOrASingleKeyObject) {
  // json("month") builds a JSON string directly; the object forms below have to be parsed from
  // text.
  EXPECT_EQ(app::json::read_unit(json("month")).value(), routine::Unit::Month);
  EXPECT_EQ(app::json::read_unit(json::parse(R"({"week":null})")).value(), routine::Unit::Week);
  // Both words are known units, so the refusal comes from the number of keys alone.
  EXPECT_FALSE(app::json::read_unit(json::parse(R"({"week":null,"day":null})")).ok());
  // A word that merely begins with a unit's name is no match.
  EXPECT_FALSE(app::json::read_unit(json("weekly")).ok());
  EXPECT_EQ(text_of(routine::Unit::Year), R"("year")");
}

// Fills the struct by hand, with no store behind it, so the sentences in `about` and `kept_words`
// are plain input here. The whole text is compared, which pins the key order and the rule nested
// inside the routine.
TEST(RuleJson, ARoutineAsTheListShowsIt) {
  store::Routine r;
  r.id = 3;
  r.text = "Stretch";
  // Only unit and start are set; the other fields of the rule come out with their defaults, as
  // "every":1 and the empty lists show.
  r.rule.unit = routine::Unit::Day;
  r.rule.start = {2026, 3, 1};
  r.remind = "07:30";
  r.minutes = 15;
  r.about = "Every day";
  r.next = "2026-03-10";
  r.kept = 4;
  r.waiting = true;
  r.kept_words = "4 days kept, the bamboo waits";
  // Written as an array of strings even when it holds a single date.
  r.skipped = {"2026-03-12"};
  EXPECT_EQ(text_of(r),
            R"({"id":3,"text":"Stretch","rule":{"unit":"day","every":1,"weekdays":[],"month_days":[],"nth":[],)"
            R"("months":[],"start":"2026-03-01","until":null,"times":null},"remind":"07:30","minutes":15,)"
            R"("paused":false,"muted":false,"about":"Every day","next":"2026-03-10","next_after":null,"broken":false,"kept":4,)"
            R"("waiting":true,"kept_words":"4 days kept, the bamboo waits","skipped":["2026-03-12"]})");
  // A default routine shows how unset fields look: the key stays and its value is null. Searching
  // for fragments leaves the rest of the text, such as the default start date, out of the check.
  store::Routine none;
  EXPECT_NE(text_of(none).find(R"("remind":null)"), std::string::npos);
  EXPECT_NE(text_of(none).find(R"("next":null)"), std::string::npos);
  // In the full text above `next_after` was null; this is the case where it carries a date.
  none.next_after = "2041-04-02";
  EXPECT_NE(text_of(none).find(R"("next_after":"2041-04-02")"), std::string::npos);
}

// Places are more lenient than rules: {} and [] both give an empty place, and an unknown key such
// as "kind" is passed over, where a rule with an unknown key is refused.
TEST(PlaceJson, PlacesReadFromObjectsAndArrays) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Coordinates are kept as doubles, yet 21 comes back as 21, with no decimal point. Null is fine
  // for "lon" but refused for "name", and the string "52" is not taken for a number.
  const Case cases[] = {
      {R"({"name":"Office","address":"Main St 1","lat":52.25,"lon":21,"url":""})",
       R"({"name":"Office","address":"Main St 1","lat":52.25,"lon":21,"url":""})"},
      // Keys of a map service are ignored; missing keys take their defaults.
      {R"({"name":"Cafe","kind":"poi","lat":52,"lon":null})",
       R"({"name":"Cafe","address":"","lat":52,"lon":null,"url":""})"},
      {R"({})", R"({"name":"","address":"","lat":null,"lon":null,"url":""})"},
      {R"([])", R"({"name":"","address":"","lat":null,"lon":null,"url":""})"},
      {R"(["Cafe","Main St 1",1.5])", R"({"name":"Cafe","address":"Main St 1","lat":1.5,"lon":null,"url":""})"},
      {R"({"name":null})", "refused: invalid type: null, expected a string"},
      {R"({"lat":"52"})", "refused: invalid type: string \"52\", expected f64"},
      {R"(["a","b",null,null,"",1])", "refused: invalid length 6, expected fewer elements in array"},
      {R"("Main St 1")", "refused: invalid type: string \"Main St 1\", expected struct Place"},
      {R"(true)", "refused: invalid type: boolean `true`, expected struct Place"},
  };
  for (const auto& c : cases) EXPECT_EQ(place_of(c.in), c.out) << c.in;
}

}  // namespace rule_json_test
}  // namespace
