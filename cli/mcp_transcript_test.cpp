// `corvane mcp` as an AI app meets it: one running program, one line in,
// one reply out. Every request is answered exactly once and in order,
// lines that need no answer get none (the ping after them comes back
// next), and nothing a client sends ends the server.
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testing/pipe.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {
namespace mcp_transcript_test {

using json = nlohmann::json;
using testing_support::Pipe;

std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

class McpTranscript : public ::testing::Test {
 protected:
  McpTranscript()
      : server_({program(), "mcp"}, {{"CORVANE_DB", (dir_ / "corvane.sqlite").string()},
                                      {"TZ", "UTC"},
                                      {"CORVANE_LANG", "pl"},
                                      {"LANG", "de_DE.UTF-8"}}) {}

  std::optional<std::string> ask_raw(std::string_view line) {
    if (!server_.send(line)) return std::nullopt;
    return server_.line();
  }
  // Ends the input: the exit status, with nothing more written.
  int finish() {
    server_.close_input();
    EXPECT_EQ(server_.rest(), "");
    return server_.wait();
  }

  // Sends a line that must get no reply: the ping sent after it must be
  // the next thing that comes back.
  void silent(std::string_view line) {
    SCOPED_TRACE(std::string(line.substr(0, 200)));
    ASSERT_TRUE(server_.send(line));
    std::string id = "\"quiet-" + std::to_string(++pings_) + "\"";
    auto reply = ask_raw(R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
  }

  // Sends a line that must be answered, and a ping after it: the first
  // reply that comes back, which must not be the ping's (a line left
  // unanswered fails here instead of leaving the test waiting).
  std::optional<std::string> answered(std::string_view line) {
    if (!server_.send(line)) return std::nullopt;
    std::string id = "\"after-" + std::to_string(++pings_) + "\"";
    const std::string pong = R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})";
    if (!server_.send(R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}")) return std::nullopt;
    std::optional<std::string> reply = server_.line();
    if (!reply || *reply == pong) {
      ADD_FAILURE() << "no reply to " << line.substr(0, 200);
      return std::nullopt;
    }
    EXPECT_EQ(server_.line(), pong);
    return reply;
  }

  // Sends a request and answers its reply, parsed.
  json ask(std::string_view line) {
    auto reply = ask_raw(line);
    EXPECT_TRUE(reply) << "no reply to " << line.substr(0, 200);
    if (!reply) return json();
    return json::parse(*reply);
  }

  // Calls a tool: (isError, text).
  std::pair<bool, std::string> call(const std::string& name, const json& args) {
    json request = {{"jsonrpc", "2.0"}, {"id", ++calls_}, {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", args}}}};
    json reply = ask(request.dump());
    EXPECT_EQ(reply["id"], calls_);
    const json& result = reply["result"];
    EXPECT_EQ(result["content"].size(), 1u);
    return {result["isError"].get<bool>(), result["content"][0]["text"].get<std::string>()};
  }

  void exec_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "corvane.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  testing_support::TempDir dir_;
  Pipe server_;
  int pings_ = 0;
  int calls_ = 1000;
};

const std::string kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
const std::string kBatchRefused =
    R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})";

TEST_F(McpTranscript, TheProtocolHoldsWhateverComes) {
  json init = ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  silent(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  silent(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":0}})");
  silent("");
  silent(" \t ");
  silent("{}");
  silent("42");
  // This version has no batches: refused as a whole, under no id.
  EXPECT_EQ(answered(R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])"), kBatchRefused);

  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"].size(), 27u);
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})")["result"]["prompts"][0]["name"],
            "close_my_day");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"close_my_day"}})")
                ["result"]["description"],
            "Close my day");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})")["error"]["code"], -32601);
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":5})")["error"]["code"], -32600);

  EXPECT_EQ(ask_raw(R"({"jsonrpc":"2.0","id":6,"method":)"), kParseError);
  EXPECT_EQ(ask_raw("{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\x28\",\"method\":\"ping\"}"), kParseError);
  EXPECT_EQ(ask_raw(std::string(200'000, '[')), kParseError);
  EXPECT_EQ(ask_raw(R"({"jsonrpc":"2.0","method":"ping","params":{"pad":")" + std::string(5 << 20, 'x') +
                        "\"}}"),
            kParseError);
  // A carriage return before the line feed is white space.
  EXPECT_EQ(ask_raw("{\"id\":8,\"method\":\"ping\"}\r"), R"({"id":8,"jsonrpc":"2.0","result":{}})");

  auto [failed, text] = call("", json());
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, R"(Unknown tool "".)");

  EXPECT_EQ(finish(), 0);
}

// A client of protocol 2025-03-26 may send several messages as one array
// and waits for one array of the replies.
TEST_F(McpTranscript, ABatchGetsItsRepliesInOneArray) {
  json init = ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                  R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  silent(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  std::optional<std::string> reply = answered(
      R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"add_tasks",)"
      R"("arguments":{"tasks":["Call Anna"],"date":"2024-03-01"}}},)"
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"progress":1}},)"
      R"({"jsonrpc":"2.0","id":"two","method":"tools/call",)"
      R"("params":{"name":"list_day","arguments":{"date":"2024-03-01"}}},)"
      R"({"jsonrpc":"2.0","id":3,"method":"resources/list"}])");
  ASSERT_TRUE(reply);
  json replies = json::parse(*reply);
  ASSERT_TRUE(replies.is_array());
  ASSERT_EQ(replies.size(), 3u) << replies;
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["isError"], false);
  EXPECT_EQ(replies[1]["id"], "two");
  EXPECT_NE(replies[1]["result"]["content"][0]["text"].get<std::string>().find("[ ] Call Anna"), std::string::npos)
      << replies[1];
  EXPECT_EQ(replies[2]["id"], 3);
  EXPECT_EQ(replies[2]["error"]["code"], -32601);

  // Only notifications: nothing to answer.
  silent(R"([{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}])");
  EXPECT_EQ(answered("[]"), kBatchRefused);
  EXPECT_EQ(answered("[7]"), "[" + kBatchRefused + "]");
  EXPECT_EQ(finish(), 0);
}

// The edges where a client would otherwise wait for an answer that never
// comes: half a surrogate pair in a text, a line too long to read, and an
// id that no 64-bit integer holds.
TEST_F(McpTranscript, EveryRequestIsAnsweredUnderItsOwnId) {
  // What JSON.stringify writes for a text cut in the middle of an emoji.
  json added = ask(R"({"jsonrpc":"2.0","id":40,"method":"tools/call","params":{"name":"add_tasks",)"
                   R"("arguments":{"tasks":["Call Anna \ud83d"],"date":"2024-03-01"}}})");
  EXPECT_EQ(added["id"], 40);
  EXPECT_EQ(added["result"]["isError"], false) << added;
  auto [listed_failed, listed] = call("list_day", {{"date", "2024-03-01"}});
  EXPECT_FALSE(listed_failed);
  EXPECT_NE(listed.find("[ ] Call Anna \xEF\xBF\xBD"), std::string::npos) << listed;

  const std::string pad(5 << 20, 'x');
  EXPECT_EQ(ask_raw(R"({"jsonrpc":"2.0","id":41,"method":"tools/call","params":{"name":"add_tasks",)"
                    R"("arguments":{"tasks":[")" + pad + R"("]}}})"),
            R"({"error":{"code":-32700,"message":"Parse error"},"id":41,"jsonrpc":"2.0"})");
  EXPECT_EQ(ask_raw(R"({"method":"tools/call","params":{"name":"add_tasks","arguments":{"tasks":[")" + pad +
                    R"("]}},"jsonrpc":"2.0","id":"last"})"),
            R"({"error":{"code":-32700,"message":"Parse error"},"id":"last","jsonrpc":"2.0"})");

  EXPECT_EQ(ask_raw(R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})"),
            R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(ask_raw(R"({"jsonrpc":"2.0","id":-99999999999999999999999,"method":"nope"})"),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":-99999999999999999999999,"jsonrpc":"2.0"})");
  EXPECT_EQ(finish(), 0);
}

TEST_F(McpTranscript, TextsFromTheDatabaseThatAreNotUtf8AreReplaced) {
  ASSERT_FALSE(call("add_tasks", {{"tasks", {"Good morning"}}, {"date", "2024-03-01"}}).first);
  exec_sql("UPDATE day SET body = replace(body, 'Good', 'Go' || CAST(x'ff' AS TEXT) || 'od')");
  auto [failed, text] = call("list_day", {{"date", "2024-03-01"}});
  EXPECT_FALSE(failed);
  EXPECT_NE(text.find("Go\xEF\xBF\xBDod morning"), std::string::npos) << text;
  EXPECT_EQ(finish(), 0);
}

TEST_F(McpTranscript, TheServerSpeaksEnglishWhateverTheLanguage) {
  auto [failed, text] = call("list_day", {{"date", "someday"}});
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, R"("someday" is not a date. Use YYYY-MM-DD.)");
}

TEST(McpProgram, ClosingItsOutputEndsItQuietly) {
  testing_support::TempDir dir;
  testing_support::Command command;
  command.argv = {program(), "mcp"};
  command.env = {{"CORVANE_DB", (dir / "corvane.sqlite").string()}};
  command.input = std::string(R"({"id":1,"method":"tools/list"})") + "\n";
  command.close_output = true;
  testing_support::Finished done = testing_support::run(command);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.err, "");
}

}  // namespace mcp_transcript_test
}  // namespace
