// The protocol loop of the MCP server: reading lines with a bound on their
// size, parsing each as one JSON-RPC message, and answering the six methods.
#include "cli/mcp.h"

#include "cli/commands.h"
#include "cli/json_text.h"
#include "core/base/json_depth.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

namespace cli {
namespace {

using json = nlohmann::json;

constexpr std::string_view kLatestVersion = "2025-11-25";
// Every version a client may ask for and get back: clients of an older
// version refuse a server that answers with one they do not know, and this
// server behaves the same in each of them.
constexpr std::array<std::string_view, 4> kVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view kInstructions =
    "Corvane keeps the user's daily checklists. Use add_tasks when they ask to add a task, ticket, "
    "todo or goal. Dates are today, tomorrow, yesterday or YYYY-MM-DD.";

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

// A member of "params", absent (null) when "params" is not an object.
const json& param(const json& params, const char* key) {
  static const json none;
  if (!params.is_object()) return none;
  auto it = params.find(key);
  return it == params.end() ? none : *it;
}

json initialize(const json& params) {
  std::string_view version = kLatestVersion;
  if (const json& asked = param(params, "protocolVersion"); asked.is_string()) {
    for (std::string_view known : kVersions)
      if (asked.get_ref<const std::string&>() == known) version = known;
  }
  return json{{"protocolVersion", version},
              {"capabilities", {{"tools", json::object()}, {"prompts", json::object()}}},
              {"serverInfo", {{"name", "corvane"}, {"version", kServerVersion}}},
              {"instructions", kInstructions}};
}

json run_tool(const json& params, const ToolRunner& run) {
  const json& named = param(params, "name");
  std::string name = named.is_string() ? named.get<std::string>() : std::string();
  store::Result<std::string> out = [&]() -> store::Result<std::string> {
    // A tool must never take the server down; whatever escapes it is the
    // call's failure.
    try {
      return run(name, param(params, "arguments"));
    } catch (const std::exception& e) {
      return store::Error::message(std::string("The tool failed: ") + e.what());
    }
  }();
  bool failed = !out.ok();
  std::string text = failed ? out.error().text() : std::move(out).value();
  return json{{"content", json::array({json{{"type", "text"}, {"text", std::move(text)}}})},
              {"isError", failed}};
}

// The reply to a request with an id: the method's result or an error.
json reply_to(const json& message, const ToolRunner& run) {
  // The id goes back as the library reads it; only tool arguments need
  // integers too long for 64 bits kept as written.
  json id = plain(message.at("id"));
  auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string())
    return error_reply(std::move(id), -32600, "Invalid request");
  const std::string& method = method_it->get_ref<const std::string&>();
  static const json none;
  auto params_it = message.find("params");
  const json& params = params_it == message.end() ? none : *params_it;

  json result;
  if (method == "initialize") {
    result = initialize(params);
  } else if (method == "ping") {
    result = json::object();
  } else if (method == "tools/list") {
    result = json{{"tools", tool_catalogue()}};
  } else if (method == "tools/call") {
    result = run_tool(params, run);
  } else if (method == "prompts/list") {
    result = prompt_list();
  } else if (method == "prompts/get") {
    const json& name = param(params, "name");
    std::optional<json> found = name.is_string() ? prompt(name.get_ref<const std::string&>()) : std::nullopt;
    if (!found) return error_reply(std::move(id), -32602, "Unknown prompt");
    result = std::move(*found);
  } else {
    return error_reply(std::move(id), -32601, "Method not found");
  }
  return json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

std::string written(const json& reply) {
  // Texts from the database may hold bytes that are not UTF-8; they must
  // not make the reply unwritable.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string parse_error() { return written(error_reply(nullptr, -32700, "Parse error")); }

// Reads lines from a file descriptor without ever holding more than the
// line limit of one line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Got { Line, TooLong, End };

  // The next line without its line feed; a last line without one counts.
  store::Result<Got> next(std::string& line) {
    line.clear();
    bool over = false;
    bool any = false;
    for (;;) {
      if (pos_ < end_) {
        any = true;
        const char* start = buf_.data() + pos_;
        const void* nl = std::memchr(start, '\n', end_ - pos_);
        std::size_t take = nl ? static_cast<const char*>(nl) - start : end_ - pos_;
        if (!over && line.size() + take > kLineLimit) {
          over = true;
          std::string().swap(line);
        }
        if (!over) line.append(start, take);
        pos_ += take;
        if (nl) {
          ++pos_;
          return over ? Got::TooLong : Got::Line;
        }
      }
      ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return store::Error::file(errno);
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      if (n == 0) {
        if (!any) return Got::End;
        return over ? Got::TooLong : Got::Line;
      }
    }
  }

 private:
  int fd_;
  std::array<char, 1 << 16> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

store::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return store::Error::file(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

json error_reply(json id, int code, std::string_view message) {
  return json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}

std::optional<std::string> answer_line(std::string_view line, const ToolRunner& run) {
  if (blank(line)) return std::nullopt;
  // Looked at before parsing, so that no deep value is ever built.
  if (json_depth::deeper_than(line, kDepthLimit)) return parse_error();
  try {
    std::optional<json> parsed = try_parse_json(line);
    if (!parsed) return parse_error();
    json& message = *parsed;
    // Notifications, batches and stray values get no answer.
    if (!message.is_object() || !message.contains("id")) return std::nullopt;
    try {
      return written(reply_to(message, run));
    } catch (const std::exception&) {
      // Every request is answered once, even when building its answer
      // failed (memory ran out).
      return written(error_reply(plain(message.at("id")), -32603, "Internal error"));
    }
  } catch (const std::exception&) {
    return parse_error();
  }
}

store::Status serve(int in, int out, const ToolRunner& run) {
  LineReader reader(in);
  std::string line;
  for (;;) {
    store::Result<LineReader::Got> got = reader.next(line);
    if (!got) return std::move(got).error();
    std::optional<std::string> reply;
    switch (*got) {
      case LineReader::Got::End:
        return {};
      case LineReader::Got::TooLong:
        reply = parse_error();
        break;
      case LineReader::Got::Line:
        reply = answer_line(line, run);
        break;
    }
    if (!reply) continue;
    reply->push_back('\n');
    if (auto wrote = write_all(out, *reply); !wrote) return wrote;
  }
}

store::Status serve_mcp() {
  // A closed pipe must come back as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0) return store::Error::file(errno);
  // From here on only the server writes to the real standard output.
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  store::Status served = serve(STDIN_FILENO, out, call_tool);
  ::close(out);
  return served;
}

Status mcp_command() { return serve_mcp(); }

}  // namespace cli
