/*
 * Holds the register fields, the synced settings and the early-stamped names as constant tables
 * and answers lookups from them. fields_of cuts one kind's run out of the field table, and
 * find_field searches within that run. Early names are found by table name instead of kind letter.
 * The tables are fixed at compile time, so the spans stay valid for the whole program and no call
 * has to come before another. An unknown kind, field or table gives an empty answer.
 */
#include "core/sync/state/keyspace.h"

#include <algorithm>
#include <array>

namespace corvane::sync::state {
namespace {

using namespace std::string_view_literals;

// The rows of a kind must stand together, because fields_of stops at the first row of another kind
// and would miss any that came later. The kinds follow the order of kKindLetters.
constexpr std::array kFields = {
    // Placement and text of the line; no real value of these is null, so a
    // line's first capture writes each one.
    Field{kind::kTask, "s", "null"},
    Field{kind::kTask, "at", "null"},
    Field{kind::kTask, "o", "null"},
    Field{kind::kTask, "p", "null"},
    Field{kind::kTask, "in", "null"},
    Field{kind::kTask, "gone", "false"},
    Field{kind::kTask, "done", "null"},
    Field{kind::kTask, "rem", "null"},
    Field{kind::kTask, "added", "null"},
    Field{kind::kTask, "slot", "null"},
    Field{kind::kTask, "note", "\"\""},
    Field{kind::kTask, "link", "\"\""},
    Field{kind::kTask, "place", "null"},
    Field{kind::kTask, "mute", "false"},
    Field{kind::kTask, "rout", "null"},
    Field{kind::kTask, "drop", "null"},
    Field{kind::kLine, "s", "null"},
    Field{kind::kLine, "at", "null"},
    Field{kind::kLine, "o", "null"},
    Field{kind::kLine, "p", "null"},
    Field{kind::kLine, "in", "null"},
    Field{kind::kLine, "gone", "false"},
    Field{kind::kRoutine, "text", "\"unset\""},
    Field{kind::kRoutine, "rule", "\"unset\""},
    Field{kind::kRoutine, "rem", "\"unset\""},
    Field{kind::kRoutine, "min", "\"unset\""},
    Field{kind::kRoutine, "paused", "\"unset\""},
    Field{kind::kRoutine, "mute", "\"unset\""},
    Field{kind::kRoutine, "gone", "false"},
    Field{kind::kHandOut, "task", "null"},
    Field{kind::kBought, "buy", "null"},
    Field{kind::kBought, "on", "false"},
    Field{kind::kTrack, "v", "null"},
    Field{kind::kTrack, "gone", "false"},
    Field{kind::kFocus, "v", "null"},
    Field{kind::kSetting, "v", "null"},
    Field{kind::kDevice, "v", "false"},
    Field{kind::kDevice, "fork", "false"},
};

constexpr std::array kSettings = {"tracking"sv, "nudge_at"sv, "view"sv,     "nudge"sv,    "panda_name"sv, "habits"sv,
                                  "checkins"sv, "quiet_from"sv, "quiet_to"sv, "weekly"sv, "labels"sv};

// Apart from "*", each name here must also be a field of the matching kind in kFields. The reverse
// doesn't hold: "o", "p", "in" and "added" are task fields without an early stamp.
constexpr std::array kEarlyTask = {"*"sv,     "s"sv,    "gone"sv, "done"sv, "rem"sv,  "slot"sv, "note"sv,
                                   "link"sv,  "place"sv, "mute"sv, "rout"sv, "drop"sv, "at"sv};
constexpr std::array kEarlyRoutine = {"*"sv, "text"sv, "rule"sv, "rem"sv, "min"sv, "paused"sv, "mute"sv, "gone"sv};
constexpr std::array kEarlyTrack = {"*"sv, "v"sv, "gone"sv};
// Purchases and settings have no "*" entry, so only the change of the field itself is listed for
// them.
constexpr std::array kEarlyPurchase = {"on"sv};
constexpr std::array kEarlySetting = {"v"sv};

}  // namespace

std::span<const Field> fields() { return kFields; }

std::span<const Field> fields_of(char k) {
  auto first = std::find_if(kFields.begin(), kFields.end(), [k](const Field& f) { return f.kind == k; });
  // The search for the end starts at `first`. For 'l' that is index 16, after the 16 task rows,
  // and the end is index 22, which gives 6 fields. For an unknown letter both searches stop at the
  // table's end and the span is empty.
  auto last = std::find_if(first, kFields.end(), [k](const Field& f) { return f.kind != k; });
  return {first, last};
}

// The field is returned by value, but its name and default still view string literals, so a caller
// may keep them.
std::optional<Field> find_field(char k, std::string_view name) {
  for (const Field& f : fields_of(k))
    if (f.name == name) return f;
  return std::nullopt;
}

std::span<const std::string_view> synced_settings() { return kSettings; }

// The match is exact and case-sensitive.
bool is_synced_setting(std::string_view key) {
  return std::find(kSettings.begin(), kSettings.end(), key) != kSettings.end();
}

std::span<const std::string_view> early_fields(std::string_view table) {
  if (table == "task") return kEarlyTask;
  if (table == "routine") return kEarlyRoutine;
  if (table == "track") return kEarlyTrack;
  if (table == "purchase") return kEarlyPurchase;
  if (table == "setting") return kEarlySetting;
  return {};
}

}  // namespace corvane::sync::state
