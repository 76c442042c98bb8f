// Editing a task in place: its name, description and link, its place and
// whether its reminders are silenced; the link to open for a task; and the
// sounds of the two kinds of notification.
//
// Typed values are checked before the write transaction starts; the task is
// found again by date, index and text under the write lock, and any failure
// from there on rolls the whole edit back.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/l10n.h"
#include "core/rules/links.h"
#include "core/md/md_edit.h"
#include "core/rules/place.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace store {
namespace {

constexpr std::array<std::string_view, 2> kSoundKinds = {"nudge", "reminder"};
constexpr std::array<std::string_view, 7> kSounds = {"default", "bamboo", "chime", "bell",
                                                     "drop",    "harp",   "none"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Error refused(std::string text) { return Error::message(std::move(text)); }

Error nameless() { return refused(l10n::fill("A task needs a name. To get rid of it, remove it.")); }

// The checked edit, ready to write.
struct Change {
  std::optional<std::string> name;
  std::optional<std::string> note;
  std::optional<std::string> link;
};

Result<Change> check_edit(std::string_view date, const std::optional<std::string>& name,
                          const std::optional<std::string>& note, const std::optional<std::string>& link) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  Change change;
  if (link) {
    auto checked = checked_link(*link);
    if (!checked) return checked.error();
    change.link = std::move(*checked);
  }
  if (note) {
    auto checked = checked_note(*note);
    if (!checked) return checked.error();
    change.note = std::move(*checked);
  }
  if (name) {
    change.name = md::clean_label(*name);
    if (change.name->empty()) return nameless();
  }
  return change;
}

// Gives the task `id` its new name in the day's page and row; runs inside
// the open write transaction.
Status rename(Connection& db, std::string_view date, std::size_t index, std::string_view text,
              const std::string& name) {
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  auto retitled = md::set_label(stored->body, index, text, name);
  if (!retitled)
    return refused(l10n::fill("That name would change other lines of the note. Try it without list or code marks."));
  if (retitled->text.empty()) return nameless();
  // The row takes its new text first, so that the writer's mirror pairs the
  // line with its own row.
  if (auto s = db.run("UPDATE task SET text = ?3 WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                      static_cast<std::int64_t>(retitled->index), retitled->text);
      !s)
    return s.error();
  return write_day_checked(db, date, *stored, retitled->page);
}

// The answer of an edit: the day after the commit and where the task now
// stands (nothing when it is no longer live).
Result<std::pair<Day, std::optional<TaskSpot>>> day_and_task(Store& store, std::string_view date, std::int64_t id) {
  auto view = store.day(date);
  if (!view) return view.error();
  auto spot = store.find_task(id);
  if (!spot) return spot.error();
  return std::pair{std::move(*view), std::move(*spot)};
}

}  // namespace

Result<std::pair<Day, std::optional<TaskSpot>>> Store::edit_task(std::string_view date, std::size_t index,
                                                                 std::string_view text,
                                                                 const std::optional<std::string>& name,
                                                                 const std::optional<std::string>& note,
                                                                 const std::optional<std::string>& link) {
  auto change = check_edit(date, name, note, link);
  if (!change) return change.error();
  auto id = write([&]() -> Result<std::int64_t> {
    auto found = task_id(*this, date, index, text);
    if (!found) return found.error();
    if (change->name) {
      if (auto s = rename(conn_, date, index, text, *change->name); !s) return s.error();
    }
    auto s = conn_.run("UPDATE task SET note = coalesce(?2, note), link = coalesce(?3, link) WHERE id = ?1",
                       *found, change->note, change->link);
    if (!s) return s.error();
    return *found;
  });
  if (!id) return id.error();
  return day_and_task(*this, date, *id);
}

Result<std::pair<Day, std::optional<TaskSpot>>> Store::set_place(std::string_view date, std::size_t index,
                                                                 std::string_view text,
                                                                 const std::optional<place::Place>& where) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  std::optional<std::string> json;
  if (where) {
    auto checked = place::check(*where);
    if (!checked) return refused(checked.error());
    json = place::dump(*checked);
  }
  auto id = write([&]() -> Result<std::int64_t> {
    auto found = task_id(*this, date, index, text);
    if (!found) return found.error();
    if (auto s = conn_.run("UPDATE task SET place = ?2 WHERE id = ?1", *found, json); !s) return s.error();
    return *found;
  });
  if (!id) return id.error();
  return day_and_task(*this, date, *id);
}

Result<Day> Store::mute(std::string_view date, std::size_t index, std::string_view text, bool muted) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto written = write([&]() -> Status {
    auto found = task_id(*this, date, index, text);
    if (!found) return found.error();
    return conn_.run("UPDATE task SET muted = ?2 WHERE id = ?1", *found, muted);
  });
  if (!written) return written.error();
  return day(date);
}

Result<std::optional<std::string>> Store::link_of(std::int64_t id) {
  auto q = conn_.prepare("SELECT link, text, note FROM task WHERE id = ?1");
  if (!q) return q.error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  const auto found = links::of_task(q->text(0), q->text(1), q->text(2));
  if (found.empty()) return std::optional<std::string>();
  auto meeting = std::find_if(found.begin(), found.end(), [](const links::Link& l) { return l.meeting; });
  return std::optional<std::string>((meeting != found.end() ? *meeting : found.front()).url);
}

Status Store::set_sound(std::string_view kind, std::string_view sound) {
  if (!listed(kSoundKinds, kind) || !listed(kSounds, sound)) return refused(l10n::fill("There is no such sound."));
  return set_setting("sound_" + std::string(kind), sound);
}

Result<std::string> Store::sound_for(std::string_view kind) {
  auto stored = setting("sound_" + std::string(kind));
  if (!stored) return stored.error();
  if (*stored) return std::move(**stored);
  return std::string(kind == "reminder" ? "chime" : "bamboo");
}

}  // namespace store
