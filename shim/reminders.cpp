/*
 * Turns the app's schedule text into checked entries and works out what must change in the
 * requests already held. decode() and decode_schedule() share one strict reader: a single bad
 * entry rejects the whole text. Requests are keyed by request_id(), and reconcile() relies on
 * request_time() to read the due time back out of such a key. Buttons follow from an entry's id
 * and link through category() and actions(), and code_of() maps a pressed one to its number. Apart
 * from constant tables, no state is kept between calls.
 */
#include "shim/reminders.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/json_depth.h"

namespace shim::reminders {

namespace {

using Json = nlohmann::json;

// 64 MiB, checked before any other work is done on the text.
constexpr std::size_t kMaxText = 64u << 20;
// Arrays and objects nested nine deep at the most.
constexpr std::size_t kMaxDepth = 9;

std::optional<Json> parse(std::string_view text) {
  if (text.size() > kMaxText) return std::nullopt;
  // Deep nesting would exhaust the stack later on; nothing we write nests.
  if (json_depth::deeper_than(text, kMaxDepth)) return std::nullopt;
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The parser stores 100 as unsigned and -41 as signed, so both kinds are accepted. An unsigned
// value above the signed maximum is refused, since a cast would turn 18446744073709551615 into -1.
// Fractions such as 1.5 are refused too.
std::optional<std::int64_t> integer(const Json& j) {
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(j.get<std::uint64_t>());
  return std::nullopt;
}

// Like number() and flag() below, writes `out` only on success; a missing key and a wrong type
// both give false.
bool text(const Json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool number(const Json& o, const char* key, std::int64_t& out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  auto n = integer(*it);
  if (!n) return false;
  out = *n;
  return true;
}

bool flag(const Json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// All nine keys are required, and the chain stops at the first that fails. Other keys are ignored,
// so the app may send more than is read here.
std::optional<Pending> entry(const Json& o) {
  if (!o.is_object()) return std::nullopt;
  Pending p;
  const bool whole = number(o, "id", p.id) && text(o, "title", p.title) && text(o, "sound", p.sound) &&
                     text(o, "link", p.link) && text(o, "date", p.date) && text(o, "text", p.text) &&
                     number(o, "at", p.at) && flag(o, "due", p.due) && flag(o, "shown", p.shown);
  if (!whole) return std::nullopt;
  return p;
}

std::optional<std::vector<Pending>> entries(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<Pending> out;
  out.reserve(list.size());
  for (const Json& o : list) {
    auto p = entry(o);
    if (!p) return std::nullopt;
    out.push_back(std::move(*p));
  }
  return out;
}

// Must write every key that entry() requires: one left out here would make decode_schedule()
// reject the whole saved schedule.
Json to_json(const Pending& p) {
  return Json{{"id", p.id},     {"title", p.title}, {"sound", p.sound}, {"link", p.link},  {"date", p.date},
              {"text", p.text}, {"at", p.at},       {"due", p.due},     {"shown", p.shown}};
}

// Shared by the task, meeting and day buttons. Keys and codes must stay unique across all actions,
// because code_of() returns the first match.
const std::vector<Action> kSnoozes = {{"snooze10", "Snooze 10 Minutes", 2},
                                      {"snooze60", "Snooze 1 Hour", 3},
                                      {"evening", "Snooze Until Evening", 4},
                                      {"tomorrow", "Snooze Until Tomorrow", 5}};
const Action kDone{"done", "Mark as Done", 1};
const Action kMute{"mute", "Turn Off for This Task", 6};
const Action kJoin{"join", "Open Link", 7};

std::vector<Action> joined(std::vector<Action> head, const std::vector<Action>& middle, std::vector<Action> tail) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// "list" is required. "live" has three outcomes: absent or null leaves it unset, any other
// non-array rejects the text, and an empty array is kept as an empty list, meaning that no task is
// open.
std::optional<Sync> decode(std::string_view text) {
  auto j = parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto list = j->find("list");
  if (list == j->end()) return std::nullopt;
  auto pending = entries(*list);
  if (!pending) return std::nullopt;
  Sync sync{std::move(*pending), std::nullopt};
  auto live = j->find("live");
  if (live != j->end() && !live->is_null()) {
    if (!live->is_array()) return std::nullopt;
    std::vector<std::int64_t> ids;
    for (const Json& n : *live) {
      auto id = integer(n);
      if (!id) return std::nullopt;
      ids.push_back(*id);
    }
    sync.live = std::move(ids);
  }
  return sync;
}

// A negative id gives two dashes in a row, as in "task--41-1000"; request_time() copes by skipping
// empty pieces.
std::string request_id(std::int64_t id, std::int64_t at) {
  return "task-" + std::to_string(id) + "-" + std::to_string(at);
}

std::int64_t request_time(std::string_view identifier) {
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  std::string_view last;
  std::size_t start = 0;
  // Walks the pieces between dashes and remembers the last non-empty one. "task-5-100--" gives
  // "task", "5", "100" and two empty pieces, so 100 is read. At the end `start` becomes size + 1,
  // which ends the loop.
  while (start <= identifier.size()) {
    std::size_t dash = identifier.find('-', start);
    if (dash == std::string_view::npos) dash = identifier.size();
    if (dash > start) last = identifier.substr(start, dash - start);
    start = dash + 1;
  }
  if (last.empty()) return kNever;
  std::int64_t t = 0;
  auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), t);
  // The whole piece must be a number that fits: "x", "12x" and an overflowing value all count as
  // kNever. reconcile() then takes such a request as still ahead and removes it once unwanted.
  if (ec != std::errc() || end != last.data() + last.size()) return kNever;
  return t;
}

// `at` needs no comparison in reconcile(), where the key already holds it. `date` and `due` are
// not compared, so a change in them alone keeps the held request.
bool same_content(const Pending& a, const Pending& b) {
  return a.title == b.title && a.text == b.text && a.sound == b.sound && a.link == b.link;
}

// The link matters for real tasks only, those with an id of 1 or more. The ids -40 to -42 are
// matched singly, and 0 and the remaining negative ones share "day".
std::string category(std::int64_t id, std::string_view link) {
  if (id >= 1) return link.empty() ? "task" : "meeting";
  if (id == -42) return "resume";
  if (id == -41) return "break";
  if (id == -40) return "";
  return "day";
}

// The lists are built on the first call and live until the program ends, so the returned reference
// stays valid. An unknown category gives the empty list.
const std::vector<Action>& actions(std::string_view category) {
  static const std::vector<Action> task = joined({kDone}, kSnoozes, {kMute});
  static const std::vector<Action> meeting = joined({kJoin, kDone}, kSnoozes, {kMute});
  static const std::vector<Action> day = kSnoozes;
  static const std::vector<Action> pause = {{"break5", "Break 5 min", 8},
                                            {"break10", "Break 10 min", 9},
                                            {"break15", "Break 15 min", 10},
                                            {"keep", "Keep Going", 11}};
  static const std::vector<Action> resume = {{"resume", "Resume", 12}};
  static const std::vector<Action> none;
  if (category == "task") return task;
  if (category == "meeting") return meeting;
  if (category == "day") return day;
  if (category == "break") return pause;
  if (category == "resume") return resume;
  return none;
}

std::optional<int> code_of(std::string_view action) {
  if (action == "default") return 0;
  // These three cover every button, because "meeting" already holds those of "task" and "day". A
  // button added elsewhere must also be in one of them, or its code is not found.
  for (std::string_view c : {"meeting", "break", "resume"}) {
    for (const Action& a : actions(c)) {
      if (a.key == action) return a.code;
    }
  }
  return std::nullopt;
}

// Without "." and "/" a name can neither carry an extension nor lead to another folder. The length
// is counted in bytes.
bool plain_sound_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again. The bytes
  // of multi-byte UTF-8 characters match no case and pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

Plan reconcile(const std::vector<Pending>& list, const Schedule& pending, std::int64_t now, bool first) {
  Plan plan;
  std::set<std::string> wanted;
  for (const Pending& p : list) {
    std::string key = request_id(p.id, p.at);
    // The key is recorded before the `shown` test, so a request already shown still counts as
    // wanted and the second loop does not remove it.
    if (!wanted.insert(key).second) continue;  // the first of equal identifiers counts
    if (p.shown) continue;
    auto it = pending.find(key);
    if (it != pending.end() && same_content(it->second, p)) continue;
    // A changed request is put in `add` alone, not in `remove`; whoever applies the plan must
    // overwrite the entry with the same key.
    plan.add.push_back(p);
  }
  for (const auto& [key, p] : pending) {
    if (wanted.count(key)) continue;
    // Strictly later: with a due time of 100, now = 99 removes the request and now = 100 leaves it
    // to be shown.
    if (first || request_time(key) > now) plan.remove.push_back(key);
  }
  return plan;
}

std::vector<std::string> withdrawals(const std::map<std::string, std::int64_t>& delivered,
                                     const std::vector<std::int64_t>& live) {
  std::vector<std::string> out;
  for (const auto& [key, id] : delivered) {
    // Ids below 1 belong to no task and stay. An empty `live` withdraws every delivered task.
    if (id >= 1 && std::find(live.begin(), live.end(), id) == live.end()) out.push_back(key);
  }
  return out;
}

std::string encode_schedule(const Schedule& schedule) {
  Json list = Json::array();
  for (const auto& [key, p] : schedule) list.push_back(to_json(p));
  // Compact output. Invalid UTF-8 in a title or text is replaced, where the default handler would
  // throw.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Schedule> decode_schedule(std::string_view text) {
  auto j = parse(text);
  if (!j) return std::nullopt;
  auto list = entries(*j);
  if (!list) return std::nullopt;
  Schedule out;
  for (Pending& p : *list) {
    std::string key = request_id(p.id, p.at);
    // The file holds a plain array without keys, so each key is rebuilt from id and time. emplace
    // keeps the first of equal keys, the same rule as in reconcile().
    out.emplace(std::move(key), std::move(p));
  }
  return out;
}

}  // namespace shim::reminders
