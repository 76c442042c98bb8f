// Routine rules read from JSON text as the command line and the MCP server
// get it: integers are judged as they were written, also those too long for
// any 64-bit number.
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli/json_text.h"
#include "cli/mcp.h"
#include "cli/rules.h"

namespace {
namespace rules_test {

using json = nlohmann::json;

// The refusal of the rule written as `text`, or "" when it is read.
std::string refusal(std::string_view text) {
  // Takes the text through json_of as the commands do, but then calls rule_from_value rather than
  // rule_of: no start date is filled in, and refusals come without the "The rule is not valid: "
  // prefix.
  auto value = cli::json_of(text);
  if (!value) return "not JSON: " + value.error().text();
  auto rule = cli::rule_from_value(std::move(*value));
  return rule ? std::string() : rule.error();
}

// Completes every case of the table, since an object without `start` would be refused for that
// alone.
constexpr char kStart[] = R"("start":"2024-03-01")";

// Each case gives an object's members and the refusal expected, with an empty one meaning that the
// rule is read. The 64-bit limits are tried from both sides: 9223372036854775807 is read and
// 9223372036854775808 refused. The lowest value, -9223372036854775808, is read too, because a
// count below 1 is not refused for its shape.
TEST(RuleText, IntegersAreJudgedAsWritten) {
  const struct {
    std::string members;
    std::string refused;
  } cases[] = {
      {R"("unit":"day","every":99999999999999999999)",
       "invalid value: integer `99999999999999999999`, expected a whole number of 64 bits"},
      {R"("unit":"day","every":-99999999999999999999)",
       "invalid value: integer `-99999999999999999999`, expected a whole number of 64 bits"},
      {R"("unit":"day","every":9223372036854775808)",
       "invalid value: integer `9223372036854775808`, expected a whole number of 64 bits"},
      {R"("unit":"day","times":123456789012345678901234567890)",
       "invalid value: integer `123456789012345678901234567890`, expected a whole number of 64 bits"},
      {R"("unit":"week","weekdays":[1,18446744073709551616])",
       "invalid value: integer `18446744073709551616`, expected a whole number from 0 to 4294967295"},
      {R"("unit":"month","month_days":[-1,-99999999999999999999])",
       "invalid value: integer `-99999999999999999999`, expected a whole number from -2147483648 to 2147483647"},
      {R"("unit":"day","after":99999999999999999999)",
       "invalid type: integer `99999999999999999999`, expected a boolean"},
      {R"("unit":99999999999999999999)",
       "invalid type: integer `99999999999999999999`, expected a text or an object"},
      // Written with a fraction or an exponent, a number stays floating point.
      {R"("unit":"day","every":1e20)", "invalid type: floating point `1e+20`, expected a whole number of 64 bits"},
      {R"("unit":"day","every":99999999999999999999.0)",
       "invalid type: floating point `1e+20`, expected a whole number of 64 bits"},
      {R"("unit":"day","every":2.0)", "invalid type: floating point `2.0`, expected a whole number of 64 bits"},
      {R"("unit":"day","every":9223372036854775807)", ""},
      {R"("unit":"day","every":-9223372036854775808)", ""},
  };
  for (const auto& c : cases) {
    const std::string text = "{" + c.members + "," + kStart + "}";
    EXPECT_EQ(refusal(text), c.refused) << text;
  }
  // The array form takes the same path: the long integer stands at index 1, `every`. Seven
  // elements are enough to reach `start`, so the length gives no refusal of its own.
  EXPECT_EQ(refusal(R"(["day",99999999999999999999,[],[],[],[],"2024-03-01"])"),
            "invalid value: integer `99999999999999999999`, expected a whole number of 64 bits");
}

// Goes through rule_of, which adds the prefix and supplies the missing `start`, so the refusal
// left to report is the integer's.
TEST(RuleText, TheCommandLineSaysTheRuleIsNotValid) {
  auto value = cli::json_of(R"({"unit":"day","every":99999999999999999999})");
  ASSERT_TRUE(value);
  auto rule = cli::rule_of(std::move(*value));
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error().text(),
            "The rule is not valid: invalid value: integer `99999999999999999999`, expected a whole number of 64 bits");
}

// What a tool receives from a message line, as the server reads it.
TEST(RuleText, TheServerHandsToolsTheIntegerAsWritten) {
  std::string seen;
  auto run = [&](std::string_view, const json& args) -> store::Result<std::string> {
    auto rule = cli::rule_of(args.at("rule"));
    seen = rule ? "read" : rule.error().text();
    return std::string("done");
  };
  auto reply = cli::answer_line(
      R"({"id":99999999999999999999,"method":"tools/call","params":{"name":"add_routine","arguments":)"
      R"({"text":"Water","rule":{"unit":"day","every":99999999999999999999}}}})",
      run);
  // Stops the test when there is no reply, since it is dereferenced below.
  ASSERT_TRUE(reply);
  EXPECT_EQ(seen,
            "The rule is not valid: invalid value: integer `99999999999999999999`, expected a whole number of 64 bits");
  // The id goes back as it was written.
  EXPECT_TRUE(reply->starts_with(R"({"id":99999999999999999999,"jsonrpc":"2.0","result":)")) << *reply;
}

// Keeping long integers as written must not change how other JSON is read. 18446744073709551615 is
// the largest integer the library holds exactly; one more is the long integer refused in the
// weekdays case above.
TEST(RuleText, OtherTextsParseAsTheLibraryParsesThem) {
  const char* texts[] = {R"({"a":[1,-2,3.5,"x",null,true,{}]})", "18446744073709551615", "-9223372036854775808",
                         "  [ ]  ", R"("\u00e9")"};
  for (const char* text : texts) EXPECT_EQ(cli::parse_json(text), json::parse(text)) << text;
  // Unfinished, trailing and badly encoded texts must all come back as no value: "1 2" has a
  // second value after the first, and \xff is never valid in UTF-8.
  const char* broken[] = {"", "{", "[1,]", "1 2", "\"\xff\""};
  for (const char* text : broken) EXPECT_FALSE(cli::try_parse_json(text)) << text;
}

}  // namespace rules_test
}  // namespace
