/*
 * Turns one line of input text into a call, a host request or a refusal, and builds the answer and
 * event lines going out. LineReader cuts the stream into capped lines; parse_line checks size and
 * depth on the raw text before it parses, then looks for repeated keys, then for "host", then for
 * "cmd". Repeats watches the parse from inside, since repetitions can no longer be seen in the
 * finished value. Once the line is known to be an object, refusals carry its id.
 */
#include "app/host/lines.h"

#include <set>

#include "app/json/writer.h"
#include "core/base/json_depth.h"

namespace app::host {

namespace {

using nlohmann::json;

// Gives the id back as JSON text, so an id of whatever type is echoed in kind: 7 stays 7, "a1"
// keeps its quotes.
std::string id_text(const json& line) {
  auto it = line.find("id");
  if (it == line.end()) return "null";
  // Depth is already capped, so dumping cannot run deep; invalid UTF-8
  // cannot reach here (the parser refuses it), but replace it anyway.
  return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

// Finds keys given twice while parsing, which the parser would otherwise
// drop silently (the later value wins). Records, for the call object, which
// of its own keys were repeated, and for its "args" object which argument
// keys held a repetition anywhere inside their values.
class Repeats {
 public:
  // Depth 1 is a key of the call object, depth 2 a key of a value directly under it. In
  // {"args":{"place":{"x":{"n":1,"n":2}}}} the second "n" comes at depth 4 while arg_ is "place",
  // so "place" is recorded.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // One key set per open object, so the same key in two sibling objects is no repetition.
        keys_.emplace_back();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // Arrays push no set, so only the end of an object may pop one.
        if (event == json::parse_event_t::object_end && !keys_.empty()) keys_.pop_back();
        break;
      case json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        if (depth == 1) top_ = key;
        if (depth == 2 && top_ == "args") arg_ = key;
        if (!keys_.empty() && !keys_.back().insert(key).second) {
          if (depth == 1) {
            call_repeated.insert(key);
          } else if (top_ == "args") {
            // A key of the arguments themselves, or one inside an argument's value.
            args_repeated.insert(depth == 2 ? key : arg_);
          } else {
            other_repeated = true;
          }
        }
        break;
      }
      default:
        break;
    }
    // Returning false would make the parser drop the value from its result.
    return true;
  }

  std::set<std::string> call_repeated;
  std::set<std::string> args_repeated;
  bool other_repeated = false;

 private:
  std::vector<std::set<std::string>> keys_;
  std::string top_, arg_;
};

}  // namespace

Line parse_line(std::string_view text) {
  if (text.size() > kMaxLine) return BadLine{"null", "The line is longer than 16 MiB."};
  if (json_depth::deeper_than(text, kMaxDepth)) return BadLine{"null", "The line is nested deeper than 64 levels."};
  Repeats repeats;
  json line;
  try {
    // The parser takes its callback by value; without std::ref a copy would collect the
    // repetitions and this object would stay empty.
    line = json::parse(text.begin(), text.end(), std::ref(repeats));
  } catch (const json::exception& e) {
    return BadLine{"null", std::string("The line is not JSON: ") + e.what()};
  }
  if (!line.is_object()) return BadLine{"null", "The line is not a JSON object."};
  std::string id = id_text(line);
  if (!repeats.call_repeated.empty()) {
    // The set is sorted, so with several repeated keys the alphabetically first is named.
    return BadLine{id, "The line gives the key \"" + *repeats.call_repeated.begin() + "\" twice."};
  }
  // Looked for before "cmd", so a line with both is a host request.
  if (auto host = line.find("host"); host != line.end()) {
    if (!host->is_string()) return BadLine{id, "\"host\" must be text."};
    // Braces evaluate left to right, so the request text is copied out before the line that `host`
    // points into is moved.
    return HostLine{id, host->get<std::string>(), std::move(line)};
  }
  auto cmd = line.find("cmd");
  if (cmd == line.end() || !cmd->is_string()) return BadLine{id, "The line has no \"cmd\" text."};
  CallLine out;
  // From here on the id lives in out.id; the local one has been moved from.
  out.id = std::move(id);
  out.call.name = cmd->get<std::string>();
  if (auto args = line.find("args"); args != line.end()) {
    out.call.args = std::move(*args);
  } else {
    out.call.args = json::object();
  }
  if (auto window = line.find("window"); window != line.end()) {
    if (!window->is_string()) return BadLine{out.id, "\"window\" must be text."};
    out.call.window = window->get<std::string>();
  }
  // Repeated arguments are not refused here but passed on with the call, sorted and without
  // duplicates.
  out.call.repeated.assign(repeats.args_repeated.begin(), repeats.args_repeated.end());
  return out;
}

// The id and an ok text are spliced in unescaped, so both must already be JSON; only an error text
// is quoted here.
std::string answer_line(std::string_view id, const Answer& answer) {
  std::string out;
  // 16 covers the fixed parts of an error line: 6 for {"id":, 7 for ,"err":, two quotes and the
  // closing brace. Escapes can still make it grow.
  out.reserve(answer.text.size() + id.size() + 16);
  out += "{\"id\":";
  out += id;
  if (answer.ok) {
    out += ",\"ok\":";
    out += answer.text;
  } else {
    out += ",\"err\":";
    out += app::json::quoted(answer.text);
  }
  out += '}';
  return out;
}

std::string event_line(std::string_view name, std::string_view window, std::string_view payload) {
  app::json::Writer w;
  w.begin_object().field("event", name).field("window", window).key("payload").raw(payload).end_object();
  return w.take();
}

std::optional<LineReader::Got> LineReader::next() {
  Got got;
  bool any = false;
  for (;;) {
    int c = std::getc(in_);
    if (c == EOF) break;
    any = true;
    // A blank line comes back as an empty text, distinct from the end of input.
    if (c == '\n') return got;
    if (got.too_long) continue;
    // A line of exactly kMaxLine bytes passes; the next byte marks it too long, and the rest is
    // read and dropped up to the newline.
    if (got.text.size() >= kMaxLine) {
      got.too_long = true;
      got.text.clear();
      got.text.shrink_to_fit();
      continue;
    }
    got.text += char(c);
  }
  // A last line without a newline is still returned; after a final newline there is nothing more.
  if (!any) return std::nullopt;
  return got;
}

}  // namespace app::host
