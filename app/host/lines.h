// The call-line protocol of the headless host: one JSON object per line in,
// one answer line per call out, with UI event lines before the answer of
// the command that sent them.
//
//   in:   {"id": any, "cmd": "day", "args": {...}, "window": "main"}
//         {"id": any, "host": "notice", ...}      (a request to the host itself)
//   out:  {"id": ..., "ok": value}  |  {"id": ..., "err": "message"}
//         {"event": "changed", "window": "*", "payload": null}
//
// A line that is not one JSON object, longer than kMaxLine or nested deeper
// than kMaxDepth is answered {"id": null, "err": ...} and reading goes on.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.h"
#include "app/json/limits.h"

namespace app::host {

inline constexpr std::size_t kMaxLine = app::json::kMaxText;
inline constexpr std::size_t kMaxDepth = app::json::kMaxDepth;

// A call line read whole.
struct CallLine {
  std::string id;  // the id as JSON text ("null" when missing)
  Call call;
};

// A request to the host itself.
struct HostLine {
  std::string id;
  std::string request;  // the "host" value
  nlohmann::json line;  // the whole line, for the request's own keys
};

// A line that cannot be a call: the id when it could be read, and why.
struct BadLine {
  std::string id = "null";
  std::string why;
};

using Line = std::variant<CallLine, HostLine, BadLine>;

// Reads one line (without its newline).
Line parse_line(std::string_view text);

// Answer and event lines.
std::string answer_line(std::string_view id, const Answer& answer);
std::string event_line(std::string_view name, std::string_view window, std::string_view payload);

// Reads lines from a stream, capping each at kMaxLine: the rest of an
// over-long line is skipped, and the line is reported as too long.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}
  struct Got {
    std::string text;
    bool too_long = false;
  };
  // The next line; none at the end of input.
  std::optional<Got> next();

 private:
  std::FILE* in_;
};

}  // namespace app::host
