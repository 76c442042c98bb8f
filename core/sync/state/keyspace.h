// The register key space: which kinds of records sync keeps, which fields
// each kind has, and the value a field holds when nothing was set (its
// default, which a capture does not write). A register key is
// (kind, uid, field); the kind is stored as one letter.
//
// The capture, the take-in, the first import and the value checks all name
// kinds and fields through this table, so the letters are written once.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace corvane::sync::state {

// The kinds of record, as the letters stored in sync_reg.kind.
namespace kind {
inline constexpr char kTask = 't';      // a task line and the task's fields
inline constexpr char kLine = 'l';      // a plain line of a day page
inline constexpr char kRoutine = 'r';   // a routine
inline constexpr char kHandOut = 'g';   // a routine's hand-out on a date, or a closed day
inline constexpr char kBought = 'b';    // a bought game item
inline constexpr char kTrack = 'k';     // a tracking stretch
inline constexpr char kFocus = 'f';     // a focus session that is over
inline constexpr char kSetting = 's';   // a synced setting
inline constexpr char kDevice = 'x';    // a device id out of use, or left for a new one
}  // namespace kind

inline constexpr std::string_view kKindLetters = "tlrgbkfsx";

// The uid of a closed day's register is this word, "/" and the date.
inline constexpr std::string_view kClosedDay = "day-closed";

// One field of a kind. `default_json` is the compact JSON text of the value
// that means "nothing set"; "null" for a field no real value of which is
// null, so that its first capture is always written. Routine fields use the
// text "unset", which no real value equals: a routine's first capture
// writes all of them.
struct Field {
  char kind;
  std::string_view name;
  std::string_view default_json;
};

// Every field of every kind, by kind in the order of kKindLetters.
std::span<const Field> fields();
// The fields of one kind, in the same order.
std::span<const Field> fields_of(char kind);
// The field, or none when the kind has no such field.
std::optional<Field> find_field(char kind, std::string_view name);

// The settings that travel with sync, as the uids of kind 's'.
std::span<const std::string_view> synced_settings();
bool is_synced_setting(std::string_view key);

// The fields sync_early stamps for a table before the first import: when a
// record was made ("*") and when each field last changed. Tables: "task",
// "routine", "track", "purchase" (uid = item) and "setting" (uid = key);
// empty for any other.
inline constexpr std::string_view kMade = "*";
std::span<const std::string_view> early_fields(std::string_view table);

}  // namespace corvane::sync::state
