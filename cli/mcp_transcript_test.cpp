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

TEST_F(McpTranscript, TheProtocolHoldsWhateverComes) {
  json init = ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  silent(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  silent(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":0}})");
  silent("");
  silent(" \t ");
  silent("{}");
  silent(R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])");
  silent("42");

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
  EXPECT_EQ(ask_raw(R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")" + std::string(5 << 20, 'x') +
                        "\"}}"),
            kParseError);
  // A carriage return before the line feed is white space.
  EXPECT_EQ(ask_raw("{\"id\":8,\"method\":\"ping\"}\r"), R"({"id":8,"jsonrpc":"2.0","result":{}})");

  auto [failed, text] = call("", json());
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, R"(Unknown tool "".)");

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

}  // namespace
