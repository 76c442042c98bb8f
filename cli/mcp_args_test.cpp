// The argument readers of the MCP tools: absent and null alike, the JSON
// type checked, the sentence naming the argument.
#include "cli/mcp_args.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/testing/support.h"

namespace {
namespace mcp_args_test {

using json = nlohmann::json;

// Flattens a result of one of the readers into a single string, so that a table can hold values
// and errors side by side. Texts get quotes and an absent value does not, which keeps the text
// "none" apart from no text at all.
template <class T>
std::string outcome(const store::Result<T>& r) {
  if (!r) return "error: " + r.error().text();
  // The chain must be `if constexpr`: each branch uses operations that do not compile for the
  // other types. For an optional, `*r` is the optional inside the result and `**r` the value
  // inside that. What is left at the end, a list of strings, is printed as compact JSON such as
  // ["work","home"].
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? "\"" + **r + "\"" : "none";
  else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return *r ? std::to_string(**r) : "none";
  else if constexpr (std::is_same_v<T, std::string>) return "\"" + *r + "\"";
  else if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(*r);
  else return json(*r).dump();
}

struct Case {
  // JSON source, not a parsed value: check() parses it, so a row can also hold arguments that are
  // not an object.
  std::string args;
  std::string expected;
};

void check(const char* reader, const std::vector<Case>& cases,
           const std::function<std::string(const json&)>& read) {
  // EXPECT_EQ lets the remaining rows run after a mismatch; the reader's name and the row's JSON
  // tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(read(json::parse(c.args)), c.expected) << reader << " " << c.args;
}

TEST(McpArgs, Texts) {
  // The empty string is present and therefore passes. The array ["k"] contains the key as an item,
  // not as a member, so it reads as absent.
  check("req_str",
        {{R"({"k":"a"})", "\"a\""},
         {R"({"k":""})", "\"\""},
         {R"({})", R"(error: "k" is required.)"},
         {R"({"k":null})", R"(error: "k" is required.)"},
         {R"({"k":1})", R"(error: "k" must be a string.)"},
         {R"({"k":["a"]})", R"(error: "k" must be a string.)"},
         {R"(["k"])", R"(error: "k" is required.)"},
         {R"(null)", R"(error: "k" is required.)"}},
        [](const json& a) { return outcome(cli::req_str(a, "k")); });
  check("opt_str",
        {{R"({"k":"a"})", "\"a\""},
         {R"({})", "none"},
         {R"({"k":null})", "none"},
         {R"("k")", "none"},
         {R"({"k":false})", R"(error: "k" must be a string.)"}},
        [](const json& a) { return outcome(cli::opt_str(a, "k")); });
}

TEST(McpArgs, Days) {
  // Both scopes are named variables so that they last until the end of the test; the relative
  // words below depend on the zone and the clock they set.
  testing_support::TzScope tz("UTC");
  testing_support::ClockScope clock(1709287200000);  // 2024-03-01 10:00 UTC
  // 2024 is a leap year, so the day before 1 March is 29 February, while 30 February is refused.
  // The words are case-sensitive: "Today" is taken for a malformed date. The number 20240301 fails
  // on its type before any date is resolved.
  check("day_arg",
        {{R"({})", "\"2024-03-01\""},
         {R"({"date":null})", "\"2024-03-01\""},
         {R"({"date":"tomorrow"})", "\"2024-03-02\""},
         {R"({"date":"yesterday"})", "\"2024-02-29\""},
         {R"({"date":"2024-12-24"})", "\"2024-12-24\""},
         {R"({"date":"2024-02-30"})", R"(error: "2024-02-30" is not a date. Use YYYY-MM-DD.)"},
         {R"({"date":"Today"})", R"(error: "Today" is not a date. Use YYYY-MM-DD.)"},
         {R"({"date":20240301})", R"(error: "date" must be a string.)"}},
        [](const json& a) { return outcome(cli::day_arg(a, "date")); });
}

TEST(McpArgs, SwitchesAndNumbers) {
  check("flag_arg",
        {{R"({})", "true"},
         {R"({"on":null})", "true"},
         {R"({"on":false})", "false"},
         {R"({"on":true})", "true"},
         {R"({"on":"no"})", R"(error: "on" must be true or false.)"},
         {R"({"on":0})", R"(error: "on" must be true or false.)"}},
        [](const json& a) { return outcome(cli::flag_arg(a, "on")); });
  // The two long numbers sit on either side of the signed 64-bit limit: 2^63 - 1 is kept and 2^63
  // is refused. 30.0 is refused because the parser stores it as a float.
  check("opt_minutes",
        {{R"({})", "none"},
         {R"({"minutes":45})", "45"},
         {R"({"minutes":-5})", "-5"},
         {R"({"minutes":9223372036854775807})", "9223372036854775807"},
         {R"({"minutes":9223372036854775808})", R"(error: "minutes" must be a whole number.)"},
         {R"({"minutes":30.0})", R"(error: "minutes" must be a whole number.)"},
         {R"({"minutes":"30"})", R"(error: "minutes" must be a whole number.)"}},
        [](const json& a) { return outcome(cli::opt_minutes(a)); });
  check("minutes_arg", {{R"({})", "30"}, {R"({"minutes":null})", "30"}, {R"({"minutes":5})", "5"}},
        [](const json& a) { return outcome(cli::minutes_arg(a)); });
  check("id_arg",
        {{R"({"id":3})", "3"},
         {R"({})", R"(error: "id" is required.)"},
         {R"({"id":null})", R"(error: "id" is required.)"},
         {R"({"id":3.0})", R"(error: "id" must be a whole number.)"},
         {R"({"id":"3"})", R"(error: "id" must be a whole number.)"}},
        [](const json& a) { return outcome(cli::id_arg(a)); });
}

TEST(McpArgs, Lists) {
  // A number among the strings refuses the list as a whole; "work" is not returned alone.
  check("labels_arg",
        {{R"({})", "[]"},
         {R"({"labels":null})", "[]"},
         {R"({"labels":[]})", "[]"},
         {R"({"labels":["work","home"]})", R"(["work","home"])"},
         {R"({"labels":"work"})", R"(error: "labels" must be a list of strings.)"},
         {R"({"labels":["work",1]})", R"(error: "labels" must be a list of strings.)"}},
        [](const json& a) { return outcome(cli::labels_arg(a)); });
  // The three calls cover a null beside a given key, a null beside a missing one, and arguments
  // that are not an object.
  EXPECT_TRUE(cli::any_given(json::parse(R"({"a":null,"b":1})"), {"a", "b"}));
  EXPECT_FALSE(cli::any_given(json::parse(R"({"a":null})"), {"a", "b"}));
  EXPECT_FALSE(cli::any_given(json::parse(R"([1])"), {"a"}));
}

}  // namespace mcp_args_test
}  // namespace
