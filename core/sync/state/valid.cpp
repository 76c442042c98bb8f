/*
 * Accepts or refuses one register at a time and holds no state between calls. valid_value checks
 * the kind's length, uid, device id and stamp first, then parses the value under a depth bound and
 * hands it to fits, which picks a rule by kind and field name. Those rules are built from small
 * predicates on parsed JSON that answer false for a wrong type. A kind or field that no rule names
 * is refused, so a new field has to be added here before it can pass.
 */
#include "core/sync/state/valid.h"

#include <nlohmann/json.hpp>

#include "core/rules/links.h"
#include "core/rules/place.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/state/json.h"
#include "core/sync/state/keyspace.h"

namespace corvane::sync::state {
namespace {

using Json = nlohmann::json;

// No accepted value nests deeper than an array inside an array.
constexpr int kMaxValueDepth = 2;
constexpr std::size_t kMaxId = 80;

// Plain ASCII ranges, independent of locale: every byte of a multi-byte UTF-8 letter falls outside
// them.
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool id_char(char c) { return letter(c) || digit(c) || c == '_' || c == '-'; }

// Up to 80 characters of letters, digits, "_" and "-"; `min` 0 lets it be empty.
bool id_chars(std::string_view s, std::size_t min) {
  if (s.size() < min || s.size() > kMaxId) return false;
  for (char c : s)
    if (!id_char(c)) return false;
  return true;
}

// Null for anything but a string, so callers test the result before they dereference it. The
// pointer refers into `v` and lasts only as long as `v` does.
const std::string* str(const Json& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }

bool is_str(const Json& v) { return v.is_string(); }
bool is_bool(const Json& v) { return v.is_boolean(); }
bool id_text(const Json& v) { return str(v) && id_chars(*str(v), 1); }
bool null_or_id(const Json& v) { return v.is_null() || id_text(v); }
bool bool_or_id(const Json& v) { return v.is_boolean() || id_text(v); }
bool date(const Json& v) { return str(v) && store::valid_date(*str(v)).ok(); }

bool key_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!letter(c) && !digit(c)) return false;
  return true;
}
bool order_key(const Json& v) { return str(v) && key_chars(*str(v)); }

bool whole_in(const Json& v, std::int64_t lo, std::int64_t hi) {
  auto n = json_int(v);
  return n && *n >= lo && *n <= hi;
}
bool whole(const Json& v) { return json_int(v).has_value(); }
// -1 is the single negative number allowed; -2 fails, and so does anything above 2^40.
bool time_number(const Json& v) {
  auto n = json_int(v);
  return n && (*n == -1 || (*n >= 0 && *n <= kMaxSeconds));
}
bool null_or_time(const Json& v) { return v.is_null() || time_number(v); }

bool array_of(const Json& v, std::size_t lo, std::size_t hi) { return v.is_array() && v.size() >= lo && v.size() <= hi; }

// Values from another device are held to what a write on this device may
// store: a line no longer than a day's page may grow, a description of at
// most 20,000 characters, a link as a link field keeps it, a routine rule
// that reads as one. Anything larger could only come from a hostile writer,
// and would cost every device that took it in.
std::size_t characters(std::string_view s) {
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so the two bytes C5 82
  // count as one character.
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool page_text(const Json& v) { return str(v) && str(v)->size() <= store::kDayLimit; }
bool line_text(const Json& v) { return page_text(v) && str(v)->find('\n') == std::string::npos; }
bool note_text(const Json& v) { return str(v) && characters(*str(v)) <= store::kNoteLimit; }
bool link_text(const Json& v) { return str(v) && (str(v)->empty() || links::describe(*str(v)).has_value()); }
bool rule_text(const Json& v) { return str(v) && routine::Rule::read(*str(v)).has_value(); }
bool focus_text(const Json& v) { return str(v) && characters(*str(v)) <= store::kFocusTextLimit; }

// Minimum 0: unlike id_text, an empty string passes.
bool parent(const Json& v) { return str(v) && id_chars(*str(v), 0); }

bool position(const Json& v) { return array_of(v, 2, 2) && parent(v[0]) && order_key(v[1]); }

// "~" can never be mistaken for an order key, since key_chars takes only letters and digits.
bool placement(const Json& v) {
  return array_of(v, 3, 3) && date(v[0]) && parent(v[1]) && str(v[2]) && (*str(v[2]) == "~" || order_key(v[2]));
}

bool indent(const Json& v) {
  const std::string* s = str(v);
  if (!s || s->size() > 400) return false;
  // Only X's at the very end are stripped. Two spaces, a tab and "XX" leave just blanks and pass;
  // " X " ends in a space, keeps its X and fails.
  std::string_view rest = *s;
  while (!rest.empty() && rest.back() == 'X') rest.remove_suffix(1);
  return rest.find_first_not_of(" \t") == std::string_view::npos;
}

bool slot(const Json& v) {
  if (v.is_null()) return true;
  if (!array_of(v, 2, 2)) return false;
  for (const Json& e : v)
    if (!e.is_null() && !whole_in(e, 0, 1440)) return false;
  return true;
}

bool drop(const Json& v) {
  if (v.is_null()) return true;
  // The size test has to come first: indexing a const JSON array past its end is undefined
  // behaviour. The eighth element is optional, but when present it must be an array of ids,
  // possibly empty.
  if (!array_of(v, 7, 8)) return false;
  if (!date(v[0]) || !time_number(v[1]) || !page_text(v[2]) || !null_or_id(v[3]) || !null_or_id(v[4]) ||
      !whole(v[5]) || !page_text(v[6]))
    return false;
  if (v.size() == 8) {
    if (!v[7].is_array()) return false;
    for (const Json& uid : v[7])
      if (!id_text(uid)) return false;
  }
  return true;
}

// The place is itself written as text inside a JSON string, so a bare JSON object is refused.
bool place_text(const Json& v) {
  if (v.is_null()) return true;
  if (!str(v)) return false;
  auto p = place::read(*str(v));
  return p && place::check(*p).ok();
}

bool stretch(const Json& v) { return array_of(v, 3, 3) && id_text(v[0]) && time_number(v[1]) && time_number(v[2]); }

bool session(const Json& v) {
  return array_of(v, 4, 5) && focus_text(v[0]) && time_number(v[1]) && time_number(v[2]) && null_or_time(v[3]);
}

bool purchase(const Json& v) { return array_of(v, 2, 2) && time_number(v[0]) && time_number(v[1]); }

// Fields a task line and a plain line share.
std::optional<bool> line_field(std::string_view field, const Json& v) {
  if (field == "s") return line_text(v);
  if (field == "p") return position(v);
  if (field == "o") return order_key(v);
  if (field == "at") return placement(v);
  if (field == "in") return indent(v);
  return std::nullopt;
}

bool task_field(std::string_view f, const Json& v) {
  // An empty optional means the field is not a shared one and the search goes on; a false inside
  // it means a shared field with a bad value, which ends the check here.
  if (auto shared = line_field(f, v)) return *shared;
  if (f == "rem" || f == "done" || f == "added") return null_or_time(v);
  if (f == "slot") return slot(v);
  if (f == "note") return note_text(v);
  if (f == "link") return link_text(v);
  if (f == "rout") return null_or_id(v);
  if (f == "drop") return drop(v);
  if (f == "place") return place_text(v);
  if (f == "mute" || f == "gone") return is_bool(v);
  return false;
}

bool routine_field(std::string_view f, const Json& v) {
  if (f == "text") return line_text(v);
  if (f == "rule") return rule_text(v);
  if (f == "rem") return v.is_null() || is_str(v);
  if (f == "min") return whole_in(v, 1, 1440);
  if (f == "paused" || f == "mute") return is_bool(v);
  if (f == "gone") return bool_or_id(v);
  return false;
}

bool hand_out_uid(std::string_view uid) {
  auto slash = uid.find('/');
  return slash != std::string_view::npos && store::valid_date(uid.substr(slash + 1)).ok();
}

// The parameter `kind` does not hide the scope in `kind::kTask`, because a name before `::` is
// never looked up as a variable.
bool fits(char kind, std::string_view uid, std::string_view f, const Json& v) {
  switch (kind) {
    case kind::kTask: return task_field(f, v);
    case kind::kLine:
      if (f == "gone") return bool_or_id(v);
      return line_field(f, v).value_or(false);
    case kind::kRoutine: return routine_field(f, v);
    case kind::kHandOut: return f == "task" && str(v) && (str(v)->empty() || id_text(v)) && hand_out_uid(uid);
    case kind::kBought: return (f == "on" && is_bool(v)) || (f == "buy" && purchase(v));
    case kind::kTrack: return (f == "v" && stretch(v)) || (f == "gone" && is_bool(v));
    case kind::kFocus: return f == "v" && session(v);
    case kind::kSetting: return f == "v" && (v.is_null() || is_str(v)) && is_synced_setting(uid);
    case kind::kDevice: return (f == "v" || f == "fork") && is_bool(v);
    default: return false;
  }
}

bool uid_text(std::string_view uid) {
  if (uid.empty() || uid.size() > kMaxId) return false;
  for (char c : uid)
    if (!id_char(c) && c != '/') return false;
  return true;
}

// The demoted band is the ordinary one shifted down by 2^47: 1 becomes 1 - 2^47 and 2^46 becomes
// -2^46. Zero and everything else between the bands is refused.
bool stamp(std::int64_t ms) { return (ms >= 1 && ms <= kMaxMs) || (ms >= kMinDemotedMs && ms <= kMaxDemotedMs); }

}  // namespace

bool valid_value(const Reg& reg) {
  // The length test also guards `reg.kind[0]` below, and a register refused here never has its
  // value parsed.
  if (reg.kind.size() != 1 || !uid_text(reg.uid) || !id_chars(reg.dev, 1) || !stamp(reg.ms)) return false;
  auto value = parse_json(reg.val, kMaxValueDepth);
  return value && fits(reg.kind[0], reg.uid, reg.field, *value);
}

}  // namespace corvane::sync::state
