// The MCP server of `corvane mcp`: JSON-RPC 2.0 over standard input and
// output, one message per line, until the input ends. AI apps start it as a
// child process; it reads and changes the plan through its tools.
//
// The server keeps nothing between messages but the protocol version the
// client agreed to, and holds no store open: each tool call opens the
// store itself, so other programs may write between calls. One thread;
// each reply is written and flushed before the next line is read.
// Standard output carries replies and nothing else.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"

namespace cli {

// The server's version: the number that `corvane --version` prints.
inline constexpr std::string_view kServerVersion = CORVANE_VERSION;

// A message line longer than this is not read into memory: the rest of it
// is skipped and answered as a parse error, under the request's id when
// the line names one. No real request comes near it (a day's page is at
// most 1 MB).
inline constexpr std::size_t kLineLimit = std::size_t{4} << 20;
// Objects and arrays nested deeper than this are a parse error: writing a
// deeply nested value back (an echoed "id") would exhaust the stack.
inline constexpr int kDepthLimit = 64;

// Runs one tool: its text, or the failure whose text the assistant reads.
using ToolRunner = std::function<store::Result<std::string>(std::string_view name, const nlohmann::json& args)>;

// The error reply {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
nlohmann::json error_reply(nlohmann::json id, int code, std::string_view message);

// Where replies go, piece by piece as they are made; a failure to write
// ends the answer with that failure.
using ReplyOut = std::function<store::Status(std::string_view bytes)>;

// One client's conversation with the server. All it remembers between
// lines is the protocol version the client last agreed to, which decides
// whether a batch (an array of messages on one line) is answered: only the
// versions before 2025-06-18 have batches, as JSON-RPC 2.0 does.
class Session {
 public:
  explicit Session(ToolRunner run) : run_(std::move(run)) {}

  // Writes the reply to one line of input to `out` as one line, compactly
  // (text that is not valid UTF-8 comes out as replacement characters; an
  // integer too long for 64 bits keeps its digits), ending with a line
  // feed; nothing when none is due (a blank line, a notification, a batch
  // of notifications, or a scalar). A batch is one array of replies, but
  // each of them is written as soon as it is made and let go, and each
  // request of the batch is read from the line only when its turn comes:
  // a batch holds no more than its own line and one reply, however many
  // requests it carries.
  store::Status answer(std::string_view line, const ReplyOut& out);

  // The same reply collected into one text, without its line feed.
  std::optional<std::string> answer(std::string_view line);

  // The reply to a line too long to read: a parse error, under the id
  // written as `id` when one was found in the line (null otherwise).
  std::string too_long(std::optional<std::string_view> id) const;

 private:
  std::optional<std::string> answer_message(const nlohmann::json& message);
  store::Status answer_batch(std::string_view batch, const ReplyOut& out);
  nlohmann::json reply_to(const nlohmann::json& message);

  ToolRunner run_;
  std::string version_;  // empty until the first "initialize"
};

// The reply to one line in a session of its own (as before "initialize").
std::optional<std::string> answer_line(std::string_view line, const ToolRunner& run);

// Finds the "id" member of a top-level JSON object handed over in pieces,
// holding nothing but the id's own text: a line too long to be parsed is
// still answered under the id its request named.
class IdScanner {
 public:
  void feed(std::string_view bytes);
  // The id's JSON text as written; nothing when the text is not an object,
  // names no id, or its id is longer than kIdLimit.
  std::optional<std::string_view> id() const;

  static constexpr std::size_t kIdLimit = 4096;

 private:
  enum class Expect : unsigned char { Start, Key, Colon, Value, Comma, Done };
  void end_value();

  Expect expect_ = Expect::Start;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool key_string_ = false;  // the string being read is a top-level key
  std::string key_;          // the last top-level key (cut after a few bytes)
  bool capturing_ = false;   // inside the value of a top-level "id"
  bool scalar_ = false;      // that value is a number or a literal
  bool too_big_ = false;
  std::string value_;
  std::optional<std::string> found_;
};

// Runs the loop on the file descriptors `in` and `out` until `in` ends.
// Fails only when reading `in` or writing `out` fails (Error::file with the
// errno, EPIPE when the reader of `out` went away).
store::Status serve(int in, int out, const ToolRunner& run);

// serve() on standard input and output with the real tools. Anything else
// that would write to standard output is sent to standard error instead, so
// that a stray print can never corrupt the protocol.
store::Status serve_mcp();

// --- The catalogue of tools ----------------------------------------------

// The 27 tools, in the order the assistant sees them.
nlohmann::json tool_catalogue();
nlohmann::json tool_entry(std::string_view name, std::string_view description, bool read_only,
                          nlohmann::json properties, const std::vector<std::string_view>& required);
// {"type": "string", "description": description}.
nlohmann::json string_property(std::string_view description);

// --- The prompt ------------------------------------------------------------

// The answer to "prompts/list".
nlohmann::json prompt_list();
// The answer to "prompts/get" for `name`; nothing for any other name.
std::optional<nlohmann::json> prompt(std::string_view name);

// --- The tool calls ----------------------------------------------------------

// Opens the store, hands out today's routine tasks, and runs the tool
// `name` with `args`: the text the matching subcommand prints, or the
// failure. The store is closed again before it returns.
store::Result<std::string> call_tool(std::string_view name, const nlohmann::json& args);

}  // namespace cli
