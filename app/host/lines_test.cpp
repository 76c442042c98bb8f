/*
 * Checks the line protocol without starting the host: parse_line on accepted and refused lines,
 * the text of answers and events, and LineReader on an in-memory stream. Refusals are compared
 * through why(), which joins the id and the reason, so each case checks both at once. Expected
 * lines are spelled out in full where this code fixes the wording, and by their start where the
 * JSON parser adds its own.
 */
#include "app/host/lines.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace app::host;

// Empty for a line that was not refused, which matches none of the expected starts, so a case
// accepted by mistake fails.
std::string why(const Line& line) {
  auto* bad = std::get_if<BadLine>(&line);
  return bad ? bad->id + " " + bad->why : "";
}

TEST(Lines, ReadsACallWithItsDefaults) {
  auto line = parse_line(R"({"id":"a1","cmd":"day","args":{"date":"2026-01-05"}})");
  auto* c = std::get_if<CallLine>(&line);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, "\"a1\"");
  EXPECT_EQ(c->call.name, "day");
  // The line gives no window, so this is the value a Call starts with.
  EXPECT_EQ(c->call.window, "main");
  EXPECT_EQ(c->call.args["date"], "2026-01-05");
  auto bare = parse_line(R"({"cmd":"quit","window":"popover"})");
  ASSERT_TRUE(std::holds_alternative<CallLine>(bare));
  // A missing id becomes the JSON text null, not an empty string, so it can be spliced into an
  // answer as it is.
  EXPECT_EQ(std::get<CallLine>(bare).id, "null");
  EXPECT_EQ(std::get<CallLine>(bare).call.window, "popover");
  EXPECT_TRUE(std::get<CallLine>(bare).call.args.is_object());
}

TEST(Lines, RefusesWhatIsNoCallAndKeepsTheIdWhenItCan) {
  // `starts` holds the id, a space and the beginning of the reason. The id is null where the line
  // failed before its id could be read, and otherwise the JSON text of the id, even for an array
  // such as [1,{"a":2}].
  struct Case {
    std::string line;
    std::string starts;
  } cases[] = {
      {"", "null The line is not JSON"},
      {"nope", "null The line is not JSON"},
      {"[1]", "null The line is not a JSON object."},
      {"{\"id\":1,\"cmd\":\"day\"} x", "null The line is not JSON"},
      {R"({"id":1,"cmd":"day","args":{"n":1e400}})", "null The line is not JSON"},
      {"{\"id\":1,\"cmd\":\"d\xff\"}", "null The line is not JSON"},
      {R"({"id":7,"cmd":5})", "7 The line has no \"cmd\" text."},
      {R"({"id":7})", "7 The line has no \"cmd\" text."},
      {R"({"id":7,"cmd":"day","cmd":"quit"})", "7 The line gives the key \"cmd\" twice."},
      {R"({"id":7,"cmd":"day","window":1})", "7 \"window\" must be text."},
      {R"({"id":[1,{"a":2}],"host":3})", "[1,{\"a\":2}] \"host\" must be text."},
      {std::string(65, '[') + std::string(65, ']'), "null The line is nested deeper than 64 levels."},
      {R"({"id":1,"cmd":"day","args":)" + std::string(70, '[') + std::string(70, ']') + "}",
       "null The line is nested deeper than 64 levels."},
  };
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  for (const auto& c : cases) EXPECT_EQ(why(parse_line(c.line)).rfind(c.starts, 0), 0u) << c.line << " -> " << why(parse_line(c.line));
  // 64 levels are fine; brackets inside strings do not count.
  std::string deep = R"({"cmd":"day","args":{"x":)" + std::string(62, '[') + std::string(62, ']') + "}}";
  // The call object and "args" are two levels and the 62 arrays fill up the 64; one more would be
  // refused.
  EXPECT_TRUE(std::holds_alternative<CallLine>(parse_line(deep)));
  EXPECT_TRUE(std::holds_alternative<CallLine>(parse_line(R"({"cmd":"day","args":{"x":"[[[[[[[[[[\"{{{{"}})")));
}

TEST(Lines, RecordsArgumentsThatHoldAKeyGivenTwice) {
  auto line = parse_line(R"({"cmd":"set_place","args":{"date":"a","place":{"x":{"n":1,"n":2}},"text":"t"}})");
  ASSERT_TRUE(std::holds_alternative<CallLine>(line));
  // The repeated "n" lies two objects down, yet the argument that holds it is named, not "n" or
  // "x".
  EXPECT_EQ(std::get<CallLine>(line).call.repeated, std::vector<std::string>{"place"});
  // Here "n" occurs twice but in separate objects, so nothing is recorded.
  auto clean = parse_line(R"({"cmd":"day","args":{"a":{"n":1},"b":{"n":2}}})");
  EXPECT_TRUE(std::get<CallLine>(clean).call.repeated.empty());
}

TEST(Lines, HostRequests) {
  auto line = parse_line(R"({"id":2,"host":"notice","text":"Hello"})");
  auto* h = std::get_if<HostLine>(&line);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->request, "notice");
  // The request's own keys are read from the whole line, which HostLine keeps.
  EXPECT_EQ(h->line["text"], "Hello");
}

TEST(Lines, AnswerAndEventLines) {
  EXPECT_EQ(answer_line("3", app::Answer::value("[1]")), R"({"id":3,"ok":[1]})");
  // The quotes are escaped, and the byte FF, which is not valid UTF-8, becomes the replacement
  // character EF BF BD.
  EXPECT_EQ(answer_line("null", app::Answer::error("No \"x\"\xff")), "{\"id\":null,\"err\":\"No \\\"x\\\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(event_line("changed", "*", "null"), R"({"event":"changed","window":"*","payload":null})");
}

TEST(Lines, TheReaderCapsLongLinesAndReadsOn) {
  // The stream reads straight from this string, so it must stay alive and unchanged until fclose.
  std::string input = "a\n" + std::string(kMaxLine + 5, 'x') + "\nb\nlast";
  std::FILE* f = fmemopen(input.data(), input.size(), "r");
  ASSERT_NE(f, nullptr);
  LineReader r(f);
  auto one = r.next();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text, "a");
  auto two = r.next();
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->too_long);
  // The over-long line was consumed up to its newline; otherwise its remaining x's would turn up
  // here.
  EXPECT_EQ(r.next()->text, "b");
  // The input ends without a newline, and the last line still counts.
  EXPECT_EQ(r.next()->text, "last");
  EXPECT_FALSE(r.next());
  std::fclose(f);
}

}  // namespace
