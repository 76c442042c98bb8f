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

std::string written(const json& reply) {
  // Texts from the database may hold bytes that are not UTF-8; they must
  // not make the reply unwritable. An id too long for 64 bits goes back
  // in its own digits, which is all the client can match it by.
  return dump_json(reply);
}

std::string parse_error(json id = nullptr) { return written(error_reply(std::move(id), -32700, "Parse error")); }

// A batch that cannot be answered element by element, or an element of one
// that is no message at all.
std::string invalid_request() { return written(error_reply(nullptr, -32600, "Invalid request")); }

// Whether a client that agreed to `version` may send batches: JSON-RPC 2.0
// has them, and so did the protocol until 2025-06-18 took them out.
bool batches_in(std::string_view version) { return version.empty() || version < "2025-06-18"; }

// Reads lines from a file descriptor without ever holding more than the
// line limit of one line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Got { Line, TooLong, End };

  // The next line without its line feed; a last line without one counts.
  // A line over the limit is not kept: it only passes through `ids`, which
  // starts afresh with each line.
  store::Result<Got> next(std::string& line, IdScanner& ids) {
    line.clear();
    ids = IdScanner();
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
          ids.feed(line);
          std::string().swap(line);
        }
        if (over) {
          ids.feed(std::string_view(start, take));
        } else {
          line.append(start, take);
        }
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

void IdScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (expect_ == Expect::Done) return;
    if (in_string_) {
      if (capturing_) {
        if (value_.size() < kIdLimit) value_ += c; else too_big_ = true;
      } else if (key_string_ && !(c == '"' && !escaped_) && key_.size() < 3) {
        key_ += c;  // as written: no key longer than "id" is of interest
      }
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (key_string_) {
          key_string_ = false;
          expect_ = Expect::Colon;
        } else if (capturing_ && depth_ == 1) {
          end_value();
        }
      }
      continue;
    }
    if (expect_ == Expect::Start) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c != '{') {
        expect_ = Expect::Done;  // a batch or a scalar names no one id
        continue;
      }
      depth_ = 1;
      expect_ = Expect::Key;
      continue;
    }
    const bool top = depth_ == 1;
    const bool value_starts = top && expect_ == Expect::Value;
    if (value_starts && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      capturing_ = key_ == "id";
      scalar_ = c != '"' && c != '{' && c != '[';
      expect_ = Expect::Comma;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        if (capturing_ && scalar_) end_value();
        break;
      case '"':
        in_string_ = true;
        if (top && expect_ == Expect::Key) {
          key_string_ = true;
          key_.clear();
        }
        break;
      case ':':
        if (top && !capturing_) expect_ = Expect::Value;
        break;
      case ',':
        if (top) {
          if (capturing_) end_value();
          expect_ = Expect::Key;
        }
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        if (top && capturing_) end_value();  // a number or literal ends here
        --depth_;
        if (depth_ <= 0) expect_ = Expect::Done;
        break;
      default:
        break;
    }
    if (capturing_) {
      if (value_.size() < kIdLimit) value_ += c; else too_big_ = true;
      if ((c == '}' || c == ']') && depth_ == 1) end_value();
    }
  }
}

void IdScanner::end_value() {
  // As the parser does, the last "id" of an object is the one that counts.
  found_.reset();
  if (!too_big_ && !value_.empty()) found_ = std::move(value_);
  value_.clear();
  capturing_ = scalar_ = too_big_ = false;
}

std::optional<std::string_view> IdScanner::id() const {
  if (!found_) return std::nullopt;
  return std::string_view(*found_);
}

// The reply to a request with an id: the method's result or an error.
json Session::reply_to(const json& message) {
  // The id goes back as it was written, an integer of any length included.
  json id = message.at("id");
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
    version_ = result["protocolVersion"].get<std::string>();
  } else if (method == "ping") {
    result = json::object();
  } else if (method == "tools/list") {
    result = json{{"tools", tool_catalogue()}};
  } else if (method == "tools/call") {
    result = run_tool(params, run_);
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

std::optional<std::string> Session::answer_message(const json& message) {
  // Notifications and objects without an id get no answer.
  if (!message.contains("id")) return std::nullopt;
  try {
    return written(reply_to(message));
  } catch (const std::exception&) {
    // Every request is answered once, even when building its answer
    // failed (memory ran out).
    return written(error_reply(message.at("id"), -32603, "Internal error"));
  }
}

store::Status Session::answer_batch(std::string_view batch, const ReplyOut& out) {
  ArrayElements elements(batch);
  std::optional<std::string_view> element = elements.next();
  if (!batches_in(version_) || !element) return out(invalid_request() + '\n');
  // One array of the replies, in the order of the requests; the elements
  // that need no answer leave no trace in it. Each reply is written as it
  // is made, so a batch of many requests never holds more than one reply.
  char separator = '[';
  for (; element; element = elements.next()) {
    std::optional<std::string> reply;
    try {
      std::optional<json> message = try_parse_json(*element);
      reply = message && message->is_object() ? answer_message(*message) : invalid_request();
    } catch (const std::exception&) {
      reply = written(error_reply(nullptr, -32603, "Internal error"));
    }
    if (!reply) continue;
    reply->insert(reply->begin(), separator);
    separator = ',';
    if (auto wrote = out(*reply); !wrote) return wrote;
  }
  return separator == '[' ? store::Status() : out("]\n");
}

store::Status Session::answer(std::string_view line, const ReplyOut& out) {
  if (blank(line)) return {};
  // Looked at before parsing, so that no deep value is ever built.
  if (json_depth::deeper_than(line, kDepthLimit)) return out(parse_error() + '\n');
  std::optional<std::string> mended;
  std::string_view text = line;
  bool batch = false;
  std::optional<std::string> reply;
  try {
    // Half of a UTF-16 pair, what a client writes when it cut an emoji in
    // two, would make the whole request unreadable; it reads as the
    // replacement character instead, as the client's own decoder does.
    mended = mend_lone_surrogates(line);
    if (mended) text = *mended;
    if (text[text.find_first_not_of(" \t\n\f\r")] == '[') {
      // A batch is checked whole without building its values; its
      // elements are read one by one as they are answered.
      batch = json::accept(text.begin(), text.end());
      if (!batch) reply = parse_error();
    } else if (std::optional<json> parsed = try_parse_json(text); !parsed) {
      reply = parse_error();
    } else if (parsed->is_object()) {
      reply = answer_message(*parsed);
    }  // a stray scalar gets no reply
  } catch (const std::exception&) {
    batch = false;
    reply = parse_error();
  }
  if (batch) return answer_batch(text, out);
  if (!reply) return {};
  reply->push_back('\n');
  return out(*reply);
}

std::optional<std::string> Session::answer(std::string_view line) {
  std::string replies;
  (void)answer(line, [&](std::string_view bytes) {
    replies += bytes;
    return store::Status();
  });
  if (replies.empty()) return std::nullopt;
  replies.pop_back();  // the line feed
  return replies;
}

std::string Session::too_long(std::optional<std::string_view> id) const {
  json named = nullptr;
  if (id && !json_depth::deeper_than(*id, kDepthLimit)) {
    std::optional<std::string> mended = mend_lone_surrogates(*id);
    if (std::optional<json> read = try_parse_json(mended ? std::string_view(*mended) : *id)) named = std::move(*read);
  }
  return parse_error(std::move(named));
}

std::optional<std::string> answer_line(std::string_view line, const ToolRunner& run) {
  return Session(run).answer(line);
}

store::Status serve(int in, int out, const ToolRunner& run) {
  LineReader reader(in);
  Session session(run);
  std::string line;
  IdScanner ids;
  for (;;) {
    store::Result<LineReader::Got> got = reader.next(line, ids);
    if (!got) return std::move(got).error();
    store::Status wrote;
    switch (*got) {
      case LineReader::Got::End:
        return {};
      case LineReader::Got::TooLong:
        wrote = write_all(out, session.too_long(ids.id()) + '\n');
        break;
      case LineReader::Got::Line:
        wrote = session.answer(line, [out](std::string_view bytes) { return write_all(out, bytes); });
        break;
    }
    if (!wrote) return wrote;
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
