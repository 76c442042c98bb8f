// The protocol loop: what each kind of line is answered with, and that the
// loop reads lines of any size and nesting without dying or holding them.
#include "cli/mcp.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace {
namespace mcp_test {

using json = nlohmann::json;

// A tool runner that needs no database: echoes the name and arguments, and
// fails for the name "broken".
store::Result<std::string> echo(std::string_view name, const json& args) {
  // Gives the loop a tool that fails by its Result; the name below gives it one that fails by an
  // exception. Both must end as a result with isError true, the exception with "The tool failed: "
  // before its text.
  if (name == "broken") return store::Error::message("It broke.");
  if (name == "throws") throw std::runtime_error("boom");
  // Arguments that were left out arrive as null and dump as "null", which is why replies below
  // read "t null" or, with no name either, " null".
  return std::string(name) + " " + args.dump();
}

std::string answer(std::string_view line) { return cli::answer_line(line, echo).value_or("<none>"); }

// The surrogate test uses the same pair differently: there the first field is the inside of a JSON
// string and the second the text it must decode to.
struct Case {
  std::string line;
  std::string reply;
};

TEST(McpLoop, AnswersEachKindOfLine) {
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // What decides is whether there is an id. Without one a message gets no reply, whatever its
  // method; with one, a missing or non-string method is -32600 and an unknown one -32601. An id of
  // null counts as given. Object ids come back with sorted keys, so {"z":1,"a":[2]} returns as
  // {"a":[2],"z":1}. Text after the closing brace or a byte that is not UTF-8 makes the whole line
  // a parse error with a null id, even where an id could be read.
  const Case cases[] = {
      {"", "<none>"},
      {" \t \r", "<none>"},
      {R"({"method":"notifications/initialized"})", "<none>"},
      {R"({"method":"ping","params":{}})", "<none>"},
      {"{}", "<none>"},
      {"3", "<none>"},
      {R"("text")", "<none>"},
      {R"({"id":1})", R"({"error":{"code":-32600,"message":"Invalid request"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":5})", R"({"error":{"code":-32600,"message":"Invalid request"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a","method":"ping","jsonrpc":"1.0"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"z":1,"a":[2]},"method":"ping"})", R"({"id":{"a":[2],"z":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":2,"method":"Ping"})", R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3)", parse_error},
      {R"({"id":3,"method":"ping"} x)", parse_error},
      {"{\"id\":\"\xff\",\"method\":\"ping\"}", parse_error},
      {"{\"id\":3,\"method\":\"ping\"}\r", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":4,"method":"prompts/get","params":{"name":"Close_my_day"}})",
       R"({"error":{"code":-32602,"message":"Unknown prompt"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"prompts/get"})",
       R"({"error":{"code":-32602,"message":"Unknown prompt"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"prompts/get","params":{"name":7}})",
       R"({"error":{"code":-32602,"message":"Unknown prompt"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"tools/call"})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":" null","type":"text"}],"isError":false}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"list_day","arguments":{"date":"today"}}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"list_day {\"date\":\"today\"}","type":"text"}],"isError":false}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"broken"}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"It broke.","type":"text"}],"isError":true}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"throws"}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"The tool failed: boom","type":"text"}],"isError":true}})"},
      {R"({"id":7,"method":"prompts/list"})",
       R"({"id":7,"jsonrpc":"2.0","result":{"prompts":[{"description":"Look back at today and decide what is left: tomorrow, another day, or let it go.","name":"close_my_day","title":"Close my day"}]}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.line), c.reply) << c.line;
}

// Integers too long for 64 bits, as ids: each comes back as written.
TEST(McpLoop, TheIdComesBackAsItWasWritten) {
  // 18446744073709551615 is the largest unsigned 64-bit value and the first entry is one more. A
  // JSON number beyond that range would be read as a double and lose digits, so the id has to be
  // carried as text, inside arrays and objects too. The last entry is a string already and must
  // keep its quotes.
  const char* ids[] = {"18446744073709551616", "-18446744073709551617", "99999999999999999999999999999999",
                       "18446744073709551615", "-9223372036854775808", "[1,99999999999999999999]",
                       R"({"a":{"b":-99999999999999999999}})", R"("18446744073709551616")"};
  for (const char* id : ids)
    EXPECT_EQ(answer(std::string(R"({"id":)") + id + R"(,"method":"ping"})"),
              std::string(R"({"id":)") + id + R"(,"jsonrpc":"2.0","result":{}})");
  // Error replies must carry the long id unchanged as well, not just results.
  EXPECT_EQ(answer(R"({"id":18446744073709551616,"method":"nope"})"),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":18446744073709551616,"jsonrpc":"2.0"})");
}

// A string with half of a UTF-16 pair (a cut emoji) still makes a request;
// the half reads as U+FFFD. Whole pairs and everything else stay as they are.
TEST(McpLoop, AHalfSurrogateReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"(a\ud83d)", "a" + fffd},
      {R"(\ud83da)", fffd + "a"},
      {R"(\ude00)", fffd},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\uD83D)", fffd},
      {R"(\\ud83d)", R"(\ud83d)"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // The text passes through JSON twice: echo dumps the arguments into a string, and the reply
    // carries that string as a value. It is therefore parsed twice before the comparison.
    json reply = json::parse(
        answer(R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"text":")" + c.line + R"("}}})"));
    // Drops the two characters "t " that echo puts before the dumped arguments.
    json args = json::parse(reply["result"]["content"][0]["text"].get<std::string>().substr(2));
    EXPECT_EQ(args["text"], c.reply) << c.line;
  }
  // In a key, and in the id, too.
  EXPECT_EQ(answer(R"({"id":"\udc00","method":"ping","\ud800":1})"),
            R"({"id":")" + fffd + R"(","jsonrpc":"2.0","result":{}})");
  // A surrogate escape outside a string is still no JSON.
  EXPECT_EQ(answer(R"({"id":1,"method":"ping"} \ud83d)"),
            R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
}

// A session that agreed to `version` (none: no initialize yet).
cli::Session session_of(std::string_view version) {
  cli::Session session(echo);
  if (!version.empty()) {
    // Checks that initialize was answered, not which version it named; an unknown version is
    // accepted here and settles on the latest.
    EXPECT_TRUE(session.answer(R"({"id":0,"method":"initialize","params":{"protocolVersion":")" +
                               std::string(version) + R"("}})"));
  }
  return session;
}

TEST(McpLoop, ABatchIsAnsweredWithAnArrayWhereTheVersionHasBatches) {
  const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})";
  // Notifications leave no element behind, and a batch of nothing else gets no reply at all, not
  // []. An empty batch is answered with a single error object, while [1,[]] gives an array of two
  // errors: inside a batch a bare 1 is answered, though a line holding just 3 is not. A batch
  // nested in a batch counts as an invalid request.
  const Case cases[] = {
      {R"([{"id":1,"method":"ping"}])", R"([{"id":1,"jsonrpc":"2.0","result":{}}])"},
      {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"},{"id":"b","method":"Ping"},)"
       R"({"id":3,"method":"tools/call","params":{"name":"t"}}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},)"
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"b","jsonrpc":"2.0"},)"
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"t null","type":"text"}],"isError":false}}])"},
      {R"([{"method":"notifications/initialized"},{"method":"notifications/cancelled"}])", "<none>"},
      {R"([{"id":18446744073709551616,"method":"ping"},{"id":5}])",
       R"([{"id":18446744073709551616,"jsonrpc":"2.0","result":{}},)"
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":5,"jsonrpc":"2.0"}])"},
      {"[]", invalid},
      {"[1,[]]", "[" + invalid + "," + invalid + "]"},
      {R"([{"id":1,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      // A batch that is not JSON as a whole answers none of its requests.
      {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"} x])",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"[{\"id\":1,\"method\":\"ping\"},\"\xff\"]",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {" [ {\"id\" : \"a,]\\ud83d\" , \"method\":\"ping\"} ,\r\n {\"id\":[2,{\"x\":\"}\"}],\"method\":\"ping\"} ] ",
       "[{\"id\":\"a,]\xEF\xBF\xBD\",\"jsonrpc\":\"2.0\",\"result\":{}},"
       R"({"id":[2,{"x":"}"}],"jsonrpc":"2.0","result":{}}])"},
  };
  // The empty version stands for a session without initialize, which must take batches just like
  // the two older versions.
  for (std::string_view version : {"", "2024-11-05", "2025-03-26"}) {
    // The cases can share one session because none of them sends initialize, so no case changes
    // what the next one meets.
    cli::Session session = session_of(version);
    for (const Case& c : cases)
      EXPECT_EQ(session.answer(c.line).value_or("<none>"), c.reply) << version << " " << c.line;
  }
}

TEST(McpLoop, ABatchIsRefusedWhereTheVersionHasNone) {
  const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})";
  // 1999-01-01 is not a known version, so the session falls back to 2025-11-25, which has no
  // batches. The refusal is one object with a null id, even for a batch of notifications that
  // would otherwise get no reply.
  for (std::string_view version : {"2025-06-18", "2025-11-25", "1999-01-01"}) {
    cli::Session session = session_of(version);
    for (const char* line : {R"([{"id":1,"method":"ping"}])", R"([{"method":"notifications/initialized"}])", "[]"})
      EXPECT_EQ(session.answer(line).value_or("<none>"), invalid) << version << " " << line;
    // Single messages are answered as ever.
    EXPECT_EQ(session.answer(R"({"id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  }
  // The version last agreed to decides, a later initialize included.
  cli::Session session = session_of("2025-06-18");
  // The assertion passes on the refusal too, since it asks for any reply. The initialize inside
  // the refused batch must not take effect: the next batch is still turned down.
  ASSERT_TRUE(session.answer(R"([{"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}])"));
  EXPECT_EQ(session.answer(R"([{"id":2,"method":"ping"}])"),
            R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})");
  // Sent as a single message, the same initialize does switch the session, and the batch after it
  // is answered with an array.
  ASSERT_TRUE(session.answer(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"));
  EXPECT_EQ(session.answer(R"([{"id":2,"method":"ping"}])"), R"([{"id":2,"jsonrpc":"2.0","result":{}}])");
}

// Where the id of a line too long to parse is found, fed in pieces of
// every size.
TEST(McpLoop, TheIdOfALineIsFoundWithoutHoldingTheLine) {
  // An id counts only as a member of the outermost object; those inside params, inside the id's
  // own value or in a top-level array are passed over. The text is given back raw, with quotes and
  // escapes, and of two ids the later wins. The long strings are kIdLimit characters plus two
  // quotes, so they go over the limit and are dropped, yet an id after such a one is still found.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":7,"method":"ping"})", "7"},
      {R"(  {"method":"ping","params":{"id":1,"x":["id",{"id":2}]},"jsonrpc":"2.0","id":8})", "8"},
      {R"({"id" : "a \"}\" b" , "method":"ping"})", R"("a \"}\" b")"},
      {R"({"id":{"id":[1,{}]},"method":"ping"})", R"({"id":[1,{}]})"},
      {R"({"id":[],"x":1})", "[]"},
      {R"({"id":null})", "null"},
      {R"({"id":-18446744073709551616})", "-18446744073709551616"},
      {R"({"id":1,"id":2})", "2"},
      {R"({"ids":1,"i":2,"x":"id","y":{"id":1}})", "<none>"},
      {R"({"method":"ping","params":{"pad":"xx)", "<none>"},
      {R"([{"id":1}])", "<none>"},
      {R"(5)", "<none>"},
      {R"({"id":")" + std::string(cli::IdScanner::kIdLimit, 'x') + R"("})", "<none>"},
      {R"({"id":")" + std::string(cli::IdScanner::kIdLimit, 'x') + R"(","id":3})", "3"},
  };
  for (const auto& [text, id] : cases) {
    // Small pieces cut through keys, escapes and numbers, so the scanner must keep its place
    // between calls. In threes, {"id":7,"method" arrives as {"i then d": then 7," and must still
    // give 7.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, text.size()}) {
      // A new scanner for each run, as what it has found so far stays in it from one feed to the
      // next.
      cli::IdScanner ids;
      // substr shortens the last piece to what is left, so the text need not divide evenly.
      for (std::size_t at = 0; at < text.size(); at += piece) ids.feed(std::string_view(text).substr(at, piece));
      EXPECT_EQ(std::string(ids.id().value_or("<none>")), id) << text.substr(0, 80) << " in pieces of " << piece;
    }
  }
}

TEST(McpLoop, InitializeNamesAKnownVersionOrTheLatest) {
  // A known version is echoed; an unknown date, a trailing space, a number or params that are no
  // object all fall back to 2025-11-25 instead of an error. A new latest version changes each of
  // those expectations.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-10-07"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-03-26 "})", "2025-11-25"},
      {R"({"protocolVersion":20250618})", "2025-11-25"},
      {R"([])", "2025-11-25"},
      {R"(null)", "2025-11-25"},
  };
  for (const auto& [params, version] : cases) {
    json reply = json::parse(answer(R"({"id":1,"method":"initialize","params":)" + params + "}"));
    EXPECT_EQ(reply["result"]["protocolVersion"], version) << params;
  }
  json reply = json::parse(answer(R"({"id":1,"method":"initialize"})"));
  EXPECT_EQ(reply["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(reply["result"]["serverInfo"], json({{"name", "corvane"}, {"version", "1.0.1"}}));
  EXPECT_EQ(reply["result"]["capabilities"], json::parse(R"({"prompts":{},"tools":{}})"));
  // Pins the length in bytes, so an edit to the instructions needs this number changed with it.
  EXPECT_EQ(reply["result"]["instructions"].get<std::string>().size(), 159u);
}

TEST(McpLoop, ThePromptIsWhole) {
  // The extra member "x" must be ignored, not refused.
  json reply = json::parse(answer(R"({"id":1,"method":"prompts/get","params":{"name":"close_my_day","x":1}})"));
  const json& result = reply["result"];
  EXPECT_EQ(result["description"], "Close my day");
  ASSERT_EQ(result["messages"].size(), 1u);
  EXPECT_EQ(result["messages"][0]["role"], "user");
  EXPECT_EQ(result["messages"][0]["content"]["type"], "text");
  // Again a count of bytes: a character outside ASCII adds more than one to it.
  EXPECT_EQ(result["messages"][0]["content"]["text"].get<std::string>().size(), 495u);
}

TEST(McpLoop, TooDeepIsAParseErrorAndFitsTheLimit) {
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // nested(3) gives [[[]]], brackets with nothing between them.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit counts the message object itself.
  EXPECT_EQ(answer(R"({"id":)" + nested(cli::kDepthLimit - 1) + R"(,"method":"ping"})"),
            R"({"id":)" + nested(cli::kDepthLimit - 1) + R"(,"jsonrpc":"2.0","result":{}})");
  // The message object is one level and the id adds kDepthLimit more, so this is the first depth
  // over the limit.
  EXPECT_EQ(answer(R"({"id":)" + nested(cli::kDepthLimit) + R"(,"method":"ping"})"), parse_error);
  // Code that went one call deeper for each bracket could run out of stack here; the line must end
  // as an ordinary parse error.
  EXPECT_EQ(answer(nested(1'000'000)), parse_error);
  // Brackets inside strings do not count.
  EXPECT_EQ(answer(R"({"id":")" + std::string(1000, '[') + R"(","method":"ping"})"),
            R"({"id":")" + std::string(1000, '[') + R"(","jsonrpc":"2.0","result":{}})");
}

TEST(McpLoop, ToolTextThatIsNotUtf8IsReplaced) {
  // The literal is split because "\xffb" would be read as a single hex escape that takes in the b.
  auto bad = [](std::string_view, const json&) -> store::Result<std::string> { return std::string("a\xff" "b"); };
  // Dumping a string that is not UTF-8 throws by default in this JSON library, so the bad byte has
  // to be replaced for the reply to be written at all.
  EXPECT_EQ(cli::answer_line(R"({"id":1,"method":"tools/call","params":{"name":"x"}})", bad).value(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"a\xEF\xBF\xBD"
            "b\",\"type\":\"text\"}],\"isError\":false}}");
}

// Runs serve() on `input` through real pipes and answers what it wrote.
std::pair<std::string, bool> served(const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Feeding and reading need threads of their own: a pipe holds a limited amount, and inputs here
  // are longer than a whole line limit. On one thread the write would block before serve() ever
  // ran. Closing in[1] at the end is what tells serve() that the input is over.
  std::thread feeder([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // write may take less than it was offered, so what is left is cut by the number of bytes it
      // reports.
      ssize_t n = ::write(in[1], rest.data(), std::min<std::size_t>(rest.size(), 1 << 16));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  std::string written;
  // Fills `written` on its own thread; no other code touches the string until that thread is
  // joined.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) written.append(buf, static_cast<std::size_t>(n));
  });
  // The write end has to be closed right after this and before reader.join(): read() returns 0
  // only when no writer is left, and the join would otherwise wait forever.
  bool ok = cli::serve(in[0], out[1], echo).ok();
  ::close(out[1]);
  feeder.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return {written, ok};
}

TEST(McpLoop, ServesLinesOfAnySizeUntilTheInputEnds) {
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // The padding alone is as long as the limit, so any line built around it is over the limit by
  // its other members.
  const std::string pad(cli::kLineLimit, 'x');
  // Too long to parse, but answered under their ids: one written first,
  // one last (as the TypeScript SDK writes it), and one with none at all.
  std::string huge = R"({"id":2,"method":"ping","x":")" + pad + "\"}";
  // The id comes after the padding and is too long for 64 bits, so it must be found at the very
  // end of the line and kept as text.
  std::string huge_last =
      R"({"method":"tools/call","params":{"x":")" + pad + R"("},"jsonrpc":"2.0","id":18446744073709551616})";
  std::string huge_unnamed = R"({"method":"notifications/x","params":{"x":")" + pad + R"("}})";
  // Seven lines go in and five replies come out. The empty line and the short notification get
  // none. The long one without an id does get a reply, a parse error with a null id, since a line
  // that was not parsed cannot be known as a notification. The last ping is answered though no
  // line feed ends it.
  std::string input = "{\"id\":1,\"method\":\"ping\"}\n\n" + huge + "\n" + huge_last + "\n" + huge_unnamed + "\n" +
                      R"({"method":"x"})" + "\n" + "{\"id\":1,\"method\":\"ping\"}";  // no line feed at the end
  auto [out, ok] = served(input);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, pong + "\n" + R"({"error":{"code":-32700,"message":"Parse error"},"id":2,"jsonrpc":"2.0"})" + "\n" +
                     R"({"error":{"code":-32700,"message":"Parse error"},"id":18446744073709551616,"jsonrpc":"2.0"})" +
                     "\n" + parse_error + "\n" + pong + "\n");
}

TEST(McpLoop, EmptyInputEndsAtOnce) {
  // Not even a line feed may be written when there was nothing to answer.
  auto [out, ok] = served("");
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "");
}

// A batch's replies leave one by one: when each request of a batch runs,
// the replies to those before it are already written, so a batch of many
// requests never holds all their replies at once.
TEST(McpLoop, EachReplyOfABatchIsWrittenBeforeTheNextRequestRuns) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::vector<int> written;  // bytes waiting in the output as each call ran
  // Stands in for the tool runner and looks at the output pipe from inside each call. Nothing
  // reads the pipe before serve() returns, so the count of waiting bytes can only grow.
  auto run = [&](std::string_view name, const json&) -> store::Result<std::string> {
    int n = -1;
    // FIONREAD tells how many bytes are waiting in the pipe without taking them out.
    EXPECT_EQ(::ioctl(out[0], FIONREAD, &n), 0);
    written.push_back(n);
    return std::string(name);
  };
  // Builds four calls named t1 to t4, each followed by a notification, which must leave no gap or
  // stray comma in the answer.
  std::string line = "[";
  for (int i = 1; i <= 4; ++i)
    line += R"({"id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"t)" + std::to_string(i) +
            R"("}},{"method":"notifications/progress"},)";
  // The loop leaves a comma at the end; this turns it into the closing bracket.
  line.back() = ']';
  line += "\n";
  // Works without a feeder thread because the line is short enough for the pipe to hold. The same
  // goes for the replies, which wait in the other pipe until serve() is done.
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  ASSERT_TRUE(cli::serve(in[0], out[1], run).ok());
  ::close(out[1]);
  std::string replies;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) replies.append(buf, static_cast<std::size_t>(n));
  ::close(in[0]);
  ::close(out[0]);
  ASSERT_EQ(written.size(), 4U);
  // When the first request runs nothing has been written, not even the opening bracket.
  EXPECT_EQ(written[0], 0);
  // Strictly more each time: the reply to request i must be in the pipe before request i + 1 runs.
  // Replies gathered and written at the end would give 0 at all four calls.
  for (std::size_t i = 1; i < written.size(); ++i) EXPECT_GT(written[i], written[i - 1]) << i;
  // Still one line holding one array of the four replies, in order.
  ASSERT_EQ(replies.find('\n'), replies.size() - 1) << replies;
  json array = json::parse(replies);
  ASSERT_EQ(array.size(), 4U) << replies;
  for (int i = 0; i < 4; ++i) {
    std::string name = "t";
    name += std::to_string(i + 1);
    EXPECT_EQ(array[i]["id"], i + 1);
    EXPECT_EQ(array[i]["result"]["content"][0]["text"], name);
  }
}

TEST(McpLoop, AClosedOutputEndsTheLoopWithItsError) {
  // Without this, writing to a pipe nobody can read would end the test process by signal instead
  // of giving EPIPE. The setting applies to the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  // The input holds one good request, so the failure comes from writing its reply: the read end of
  // the output was closed above.
  store::Status served = cli::serve(in[0], out[1], echo);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().kind(), store::Error::Kind::File);
  // For an error of kind File, db_code() carries the errno of the failed call.
  EXPECT_EQ(served.error().db_code(), EPIPE);
  ::close(in[0]);
  ::close(out[1]);
}

}  // namespace mcp_test
}  // namespace
