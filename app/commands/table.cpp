/*
 * Holds the fixed list of commands and finds a row by name without allocating or hashing.
 * Parameter lists come first, the rows of kSpecs point into them, and an index grouped by name
 * length is computed from those rows at compile time. find_spec, Table::add and Table::find all go
 * through index_of, whose result is a position in kSpecs and equally in a Table's entries. A Table
 * therefore only adds bodies to rows that already exist, and a row without a body is reported as
 * unknown.
 */
#include "app/commands/table.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

using K = Kind;
using P = Param;

// Argument lists shared by several commands.
constexpr P kNoArgs[1] = {{"", K::Text}};  // placeholder; spans below take 0 of it
constexpr P kDate[] = {{"date", K::Text}};
// A list fixes keys and kinds, not meaning: rename_label binds the same two texts as stats and
// export_days, so a change here reaches all of them.
constexpr P kRange[] = {{"from", K::Text}, {"to", K::Text}};
constexpr P kId[] = {{"id", K::Integer}};
constexpr P kText[] = {{"text", K::Text}};
constexpr P kTask[] = {{"date", K::Text}, {"index", K::Unsigned}, {"text", K::Text}};
// Shared by save and draft; save_draft takes no arguments and declares kDraft instead.
constexpr P kDraftArgs[] = {{"date", K::Text}, {"rev", K::Integer}, {"body", K::Text}};
constexpr P kDateRev[] = {{"date", K::Text}, {"rev", K::Integer}};
constexpr P kCarrierPlace[] = {{"carrier", K::Text}, {"place", K::Text}};
// Turning sync on with words; `replace` is the user's agreement to take
// the place of a sync nobody can read (creating) or of a damaged manifest
// (joining).
constexpr P kSyncOn[] = {
    {"carrier", K::Text}, {"place", K::Text}, {"words", K::Text}, {"replace", K::OptSwitch}};
constexpr P kWords[] = {{"words", K::Text}};
constexpr P kCarrierPlaceCode[] = {{"carrier", K::Text}, {"place", K::Text}, {"code", K::Text}};
// Shared by removed_count and purge_removed, so both accept a call without the key.
constexpr P kBefore[] = {{"before", K::OptText}};
// Unlike kId, the id is text here, so a row using this list does not take a JSON number.
constexpr P kIdText[] = {{"id", K::Text}};
// The day a dialog showed, for answers that may come after midnight;
// absent means the day of the moment the command runs.
constexpr P kShownDate[] = {{"date", K::OptText}};
// Same kind as kShownDate under another key. Callers send the key by name, so the two lists are
// not interchangeable.
constexpr P kShownToday[] = {{"today", K::OptText}};

constexpr P kAdd[] = {{"date", K::Text}, {"text", K::Text}};
constexpr P kDateTime[] = {{"date", K::Text}, {"time", K::Text}};
// The three numbers may be missing or null, but note and link must be sent. kEditTask differs:
// there both may be left out.
constexpr P kAddTask[] = {{"date", K::Text},         {"text", K::Text},       {"start", K::OptInteger},
                          {"minutes", K::OptInteger}, {"remind", K::OptInteger}, {"note", K::Text},
                          {"link", K::Text}};
constexpr P kAddQuick[] = {
    {"date", K::Text}, {"text", K::Text}, {"literal", K::Switch}, {"note", K::Text}, {"link", K::Text}};
// Here start and minutes are required, while kAddTask and kSchedule let both be absent.
constexpr P kAddAt[] = {{"date", K::Text}, {"text", K::Text}, {"start", K::Integer}, {"minutes", K::Integer}};
constexpr P kEditTask[] = {{"date", K::Text},      {"index", K::Unsigned}, {"text", K::Text},
                           {"label", K::OptText}, {"note", K::OptText},   {"link", K::OptText}};
constexpr P kSetDone[] = {{"date", K::Text}, {"index", K::Unsigned}, {"text", K::Text}, {"done", K::Switch}};
constexpr P kCarry[] = {{"from", K::Text}, {"index", K::Unsigned}, {"text", K::Text}, {"to", K::Text}};
constexpr P kSchedule[] = {{"from", K::Text}, {"index", K::Unsigned},    {"text", K::Text},
                           {"to", K::Text},   {"start", K::OptInteger}, {"minutes", K::OptInteger}};
constexpr P kSetReminder[] = {{"date", K::Text}, {"index", K::Unsigned}, {"text", K::Text}, {"at", K::OptInteger}};
constexpr P kMute[] = {{"date", K::Text}, {"index", K::Unsigned}, {"text", K::Text}, {"muted", K::Switch}};
constexpr P kTag[] = {{"date", K::Text},   {"index", K::Unsigned}, {"text", K::Text},
                      {"label", K::Text}, {"on", K::Switch}};
constexpr P kSetPlace[] = {{"date", K::Text},       {"index", K::Unsigned}, {"text", K::Text},
                           {"place", K::OptPlace}, {"input", K::OptText}};
constexpr P kQuery[] = {{"query", K::Text}};

// Only query is required; each filter may be left out on its own.
constexpr P kSearch[] = {{"query", K::Text},      {"open", K::OptSwitch}, {"done", K::OptSwitch},
                         {"labels", K::OptTexts}, {"from", K::OptText},   {"to", K::OptText}};
constexpr P kDone[] = {{"done", K::Switch}};

constexpr P kKeyOn[] = {{"key", K::Text}, {"on", K::Switch}};
constexpr P kKeyTime[] = {{"key", K::Text}, {"time", K::Text}};
constexpr P kKindSound[] = {{"kind", K::Text}, {"sound", K::Text}};
constexpr P kKeys[] = {{"keys", K::Text}};

constexpr P kStartFocus[] = {{"text", K::Text}, {"minutes", K::OptInteger}};
constexpr P kMinutes[] = {{"minutes", K::Integer}};
constexpr P kEditStretch[] = {{"id", K::Integer}, {"start", K::Integer}, {"end", K::Integer}};
constexpr P kTrim[] = {{"cut", K::Integer}, {"resume", K::Integer}};

// The id may be absent, but minutes must be given. remind is text in this list, though kAddTask
// has an integer under the same key.
constexpr P kSaveRoutine[] = {{"id", K::OptInteger}, {"text", K::Text},         {"rule", K::Rule},
                              {"remind", K::OptText}, {"minutes", K::Integer}};
constexpr P kRule[] = {{"rule", K::Rule}};
constexpr P kPaused[] = {{"id", K::Integer}, {"paused", K::Switch}};
constexpr P kMutedRoutine[] = {{"id", K::Integer}, {"muted", K::Switch}};
constexpr P kIdDate[] = {{"id", K::Integer}, {"date", K::Text}};
constexpr P kNameColor[] = {{"name", K::Text}, {"color", K::Text}};
constexpr P kNameStrip[] = {{"name", K::Text}, {"strip", K::Switch}};
constexpr P kNames[] = {{"names", K::Texts}};
constexpr P kLabelled[] = {{"labels", K::Texts}, {"from", K::Text}, {"to", K::Text}, {"all", K::Switch}};

constexpr P kWear[] = {{"id", K::Text}, {"on", K::Switch}};
// Being unsigned, a negative region is turned away while binding, before the body sees it.
constexpr P kRegion[] = {{"region", K::Unsigned}};
constexpr P kName[] = {{"name", K::Text}};
// month is a true or false switch, not the number of a month.
constexpr P kSeason[] = {{"month", K::Switch}, {"date", K::Text}};

constexpr P kUrl[] = {{"url", K::Text}};
constexpr P kIds[] = {{"ids", K::Integers}};
constexpr P kCount[] = {{"count", K::Integer}};

constexpr P kSound[] = {{"sound", K::Text}};
constexpr P kPane[] = {{"pane", K::OptText}};
constexpr P kDevice[] = {{"device", K::Text}};

// N is deduced from the array, so the span's length follows the list when a parameter is added.
// The span only points at the list, which must therefore outlive the specs; the constants above
// last as long as the program.
template <std::size_t N>
constexpr std::span<const Param> args(const P (&list)[N]) {
  return std::span<const Param>(list, N);
}
// C++ has no arrays of length zero, so this is a span of length 0 over the one placeholder, whose
// element is never reached.
constexpr std::span<const Param> none() { return std::span<const Param>(kNoArgs, 0); }

constexpr Mode I = Mode::Inline;
constexpr Mode T = Mode::Task;
constexpr Mode B = Mode::Blocking;

// A row's position is its identity: the length index and Table's entries both use it. Rows can be
// reordered freely, since both are derived from this array. Names must be unique, because index_of
// stops at the first match and a second row of the same name could never be found. The third
// column combines Uses flags, so kApp | kDb is 2 | 4 = 6.
constexpr Spec kSpecs[] = {
    // Day and task commands.
    {"get_today", T, kWindow | kDb, none()},
    {"day", T, kDb, args(kDate)},
    {"save", T, kDb | kDraft, args(kDraftArgs)},
    {"save_draft", T, kDb | kDraft, none()},
    {"draft", I, kDraft, args(kDraftArgs)},
    {"add", T, kDb, args(kAdd)},
    {"add_task", T, kDb, args(kAddTask)},
    {"add_quick", T, kDb, args(kAddQuick)},
    {"parse_quick", T, kDb, args(kText)},
    {"resolve_time", T, kNone, args(kDateTime)},
    {"add_at", T, kDb, args(kAddAt)},
    {"edit_task", T, kDb, args(kEditTask)},
    {"set_done", T, kDb, args(kSetDone)},
    {"remove_task", T, kDb, args(kTask)},
    {"restore_task", T, kDb, args(kId)},
    {"carry", T, kDb, args(kCarry)},
    {"schedule", T, kDb, args(kSchedule)},
    {"set_reminder", T, kDb, args(kSetReminder)},
    {"mute", T, kDb, args(kMute)},
    {"tag", T, kDb, args(kTag)},
    {"set_place", T, kDb, args(kSetPlace)},
    {"search_places", T, kNone, args(kQuery)},
    // Calendar, search, statistics and history.
    {"search", T, kDb, args(kSearch)},
    {"revisions", T, kDb, args(kDate)},
    {"revision", T, kDb, args(kDateRev)},
    {"restore_revision", T, kDb, args(kDateRev)},
    {"stats", T, kDb, args(kRange)},
    {"unfinished", T, kDb, args(kRange)},
    {"unfinished_count", T, kDb, args(kRange)},
    {"calendar", T, kDb, args(kRange)},
    {"upcoming", T, kDb, args(kDate)},
    {"sample_day", T, kDb, args(kDate)},
    {"onboarding", T, kDb, none()},
    {"set_onboarded", T, kDb, args(kDone)},
    // Settings and appearance.
    {"settings", T, kDb, none()},
    {"set_setting", T, kApp | kDb, args(kKeyOn)},
    {"set_time", T, kDb, args(kKeyTime)},
    {"set_sound", T, kDb, args(kKindSound)},
    {"set_shortcut", T, kDb, args(kKeys)},
    {"open_notification_settings", T, kNone, none()},
    {"open_login_settings", T, kNone, none()},
    {"appearance", T, kApp | kDb, none()},
    {"set_theme", T, kApp | kDb, args(kIdText)},
    {"set_icon", T, kApp | kDb, args(kIdText)},
    // Focus and tracking.
    {"start_focus", T, kApp | kDb, args(kStartFocus)},
    {"stop_focus", T, kDb, none()},
    {"break_focus", T, kApp | kDb, args(kMinutes)},
    {"resume_focus", T, kApp | kDb, none()},
    {"start_tracking", T, kApp | kDb, args(kTask)},
    {"stop_tracking", T, kDb, none()},
    {"tracking", T, kDb, none()},
    {"stretches", T, kDb, args(kTask)},
    {"edit_stretch", T, kDb, args(kEditStretch)},
    {"forget_stretch", T, kDb, args(kId)},
    {"trim_tracking", T, kDb, args(kTrim)},
    {"tracked", T, kDb, args(kRange)},
    // Routines and labels.
    {"routines", T, kDb, none()},
    {"save_routine", T, kDb, args(kSaveRoutine)},
    {"preview_routine", T, kNone, args(kRule)},
    {"pause_routine", T, kDb, args(kPaused)},
    {"mute_routine", T, kDb, args(kMutedRoutine)},
    {"delete_routine", T, kDb, args(kId)},
    {"skip_routine_day", T, kDb, args(kIdDate)},
    {"unskip_routine_day", T, kDb, args(kIdDate)},
    {"habits", T, kDb, none()},
    {"labels", T, kDb, none()},
    {"set_label", T, kDb, args(kNameColor)},
    {"rename_label", T, kApp | kDb, args(kRange)},
    {"delete_label", T, kDb, args(kNameStrip)},
    {"order_labels", T, kDb, args(kNames)},
    {"labelled", T, kDb, args(kLabelled)},
    // Review, evening, progress, game and world.
    {"review", T, kDb, args(kShownToday)},
    {"review_done", T, kDb, args(kShownToday)},
    {"review_move", T, kDb, args(kShownToday)},
    {"evening", T, kDb, args(kShownDate)},
    {"evening_offer", T, kDb, none()},
    {"close_day", T, kDb, args(kShownDate)},
    {"close_move", T, kDb, args(kShownDate)},
    {"progress", T, kDb, args(kRange)},
    {"weekly", T, kDb, args(kDate)},
    {"all_time", T, kDb, none()},
    {"game", T, kDb, none()},
    {"world", T, kDb, none()},
    {"buy", T, kDb, args(kIdText)},
    {"wear", T, kDb, args(kWear)},
    {"visit", T, kDb, args(kRegion)},
    {"name_panda", T, kDb, args(kName)},
    {"season", T, kDb, args(kSeason)},
    {"fallen", T, kDb, args(kRange)},
    {"removed_done", T, kDb, none()},
    {"removed_count", T, kDb, args(kBefore)},
    // Export, links and purge.
    {"open_url", T, kNone, args(kUrl)},
    {"export_days", T, kDb, args(kRange)},
    {"export_span", T, kDb, none()},
    {"purge_task", T, kDb, args(kId)},
    {"purge_tasks", T, kDb, args(kIds)},
    {"purge_removed", T, kDb, args(kBefore)},
    {"purge_notice", T, kNone, args(kCount)},
    // Connecting AI apps.
    {"ai_apps", T, kNone, none()},
    {"ai_connect", T, kNone, args(kIdText)},
    {"ai_disconnect", T, kNone, args(kIdText)},
    // Shell, window and system.
    {"show_main", I, kApp, none()},
    {"close_popover", I, kApp, none()},
    {"quit", I, kApp, none()},
    {"cancel_quit", I, kApp, none()},
    {"check_updates", I, kNone, none()},
    {"play_sound", I, kNone, args(kSound)},
    {"open_settings", T, kApp, args(kPane)},
    {"first_weekday", T, kNone, none()},
    {"render_markdown", T, kNone, args(kText)},
    // Sync.
    {"sync_status", B, kApp, none()},
    {"sync_probe", B, kNone, args(kCarrierPlace)},
    {"sync_create", B, kApp, args(kSyncOn)},
    {"sync_join", B, kApp, args(kSyncOn)},
    {"sync_join_shared", B, kApp, args(kCarrierPlaceCode)},
    {"sync_switch", B, kApp, args(kCarrierPlace)},
    {"sync_forget", B, kApp, args(kDevice)},
    {"sync_reset", B, kApp, args(kWords)},
    {"sync_off", B, kApp, none()},
    {"sync_now", B, kApp, none()},
    {"sync_delete_cloud", B, kApp, none()},
    {"sync_new_words", B, kNone, none()},
    {"sync_reset_words", B, kNone, none()},
    {"sync_show_words", B, kNone, none()},
    {"sync_copy_words", B, kNone, args(kWords)},
    // Withdraws the password prompt of a sync_show_words still waiting.
    {"sync_cancel_words", B, kNone, none()},
    {"google_sign_in", B, kApp, none()},
    {"google_sign_out", B, kApp, none()},
    // The sync folder picked in the system's folder chooser (the path, or
    // null when cancelled), beside the typed path.
    {"sync_choose_folder", B, kNone, none()},
};

// Adding or removing a row stops the build until this count follows. The count must also stay
// within 255, the most the uint8_t fields of ByLength can hold.
static_assert(std::size(kSpecs) == 129);

// The length of "open_notification_settings". A longer name needs a larger value here.
constexpr std::size_t kLongest = 26;

// The spec indices grouped by name length, so a lookup compares only
// names of the right length; built once, at compile time.
struct ByLength {
  // Lengths 0 to 26 take 27 slots, and one more holds the end of the last group, so start[n + 1]
  // exists even for n = 26.
  std::array<std::uint8_t, kLongest + 2> start{};  // start[n]..start[n+1] index `order`
  // Each spec index appears once, and names of equal length keep their table order.
  std::array<std::uint8_t, std::size(kSpecs)> order{};
};

// Makes one pass over all specs for each length, 27 * 129 = 3483 size checks, which cost nothing
// at run time because the result is a constexpr value.
constexpr ByLength make_by_length() {
  ByLength b;
  std::size_t at = 0;
  for (std::size_t n = 0; n <= kLongest; ++n) {
    // Set before the group is filled, so a length nobody uses gets equal start and end, an empty
    // range. No name is shorter than three characters, so start[0] to start[3] are 0; "day",
    // "add", "tag" and "buy" then make start[4] equal 4.
    b.start[n] = static_cast<std::uint8_t>(at);
    for (std::size_t i = 0; i < std::size(kSpecs); ++i) {
      if (kSpecs[i].name.size() == n) b.order[at++] = static_cast<std::uint8_t>(i);
    }
  }
  // Closes the group of the longest names; without it their range would end at 0 and they would
  // never be found.
  b.start[kLongest + 1] = static_cast<std::uint8_t>(at);
  return b;
}

constexpr ByLength kByLength = make_by_length();
// A name longer than kLongest matches no pass above and is left out of `order`, so the final total
// falls short of the number of specs.
static_assert(kByLength.start[kLongest + 1] == std::size(kSpecs), "a name is longer than the longest");

// Returns the position in kSpecs, or the number of specs when there is no such name; callers must
// check for that before indexing. For "tag" the range is start[3] = 0 to start[4] = 4, `order`
// holds 1, 5, 19 and 83 there, and the third comparison returns 19.
std::size_t index_of(std::string_view name) {
  // Must come before the loop: a name of 27 characters would read start[28], past the end of the
  // array.
  if (name.size() > kLongest) return std::size(kSpecs);
  // An empty name gets the range 0 to 0, so it falls straight through to not found.
  for (std::size_t k = kByLength.start[name.size()]; k < kByLength.start[name.size() + 1]; ++k) {
    std::size_t i = kByLength.order[k];
    // Both names have the same length here, so comparing name.size() bytes stays inside each, and
    // neither needs a terminating NUL. Case matters: "Day" does not match "day".
    if (std::memcmp(kSpecs[i].name.data(), name.data(), name.size()) == 0) return i;
  }
  return std::size(kSpecs);
}

}  // namespace

bool optional(Kind kind) {
  switch (kind) {
    case Kind::OptText:
    case Kind::OptInteger:
    case Kind::OptSwitch:
    case Kind::OptTexts:
    case Kind::OptPlace:
      return true;
    // A new kind lands here and counts as required until it is listed above. The default also
    // keeps compilers from warning about an enumerator the switch does not name.
    default:
      return false;
  }
}

// The span views static data, so it stays valid for the whole run.
std::span<const Spec> specs() { return kSpecs; }

// Answers for any name in the list, whether or not a Table has a body for it; Table::find is the
// one that asks for both. The pointer refers to static data and never expires.
const Spec* find_spec(std::string_view name) {
  std::size_t i = index_of(name);
  return i < std::size(kSpecs) ? &kSpecs[i] : nullptr;
}

// Files the body under the name's position in kSpecs, so families may register in any order.
void Table::add(std::string_view name, Body body) {
  std::size_t i = index_of(name);
  if (i >= std::size(kSpecs)) {
    // A string_view need not end in a NUL, so the length is passed as the precision, which printf
    // expects as an int.
    std::fprintf(stderr, "command table: no command named %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  // The first call makes a slot for each spec, with a null spec and an empty body, and this must
  // happen before the indexing below. The vector does not grow after that, so later registrations
  // do not move the entries.
  if (entries_.empty()) entries_.resize(std::size(kSpecs));
  // An empty std::function is the mark of a free slot, so the body handed in must be callable; an
  // empty one would leave the name unregistered.
  if (entries_[i].body) {
    std::fprintf(stderr, "command table: %.*s registered twice\n", int(name.size()), name.data());
    std::abort();
  }
  entries_[i] = Entry{&kSpecs[i], std::move(body)};
}

const Table::Entry* Table::find(std::string_view name) const {
  // Before the first add there are no slots, so even a valid name has nothing to index.
  if (entries_.empty()) return nullptr;
  std::size_t i = index_of(name);
  // The range check has to stand first, because the not-found value is one past the last slot.
  if (i >= std::size(kSpecs) || !entries_[i].body) return nullptr;
  // Points into the table's own vector, so the entry is valid only as long as the table is.
  return &entries_[i];
}

// Counts bodies rather than slots, since the vector holds either none or all 129. With only the
// system commands registered the result is 10.
std::size_t Table::size() const {
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.body ? 1 : 0;
  return n;
}

}  // namespace app
