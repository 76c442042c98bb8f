// Store: the one door to the shared database. Every program opens its own
// Store on the same file; every operation on days, tasks, routines and the
// rest is a method of this class, declared here and defined in the file of
// its concern under core/store/.
//
// A Store is one SQLite connection used by one thread at a time; a program
// that shares one between threads guards it with a lock of its own.
//
// Every writing method runs inside write(): one immediate transaction, the
// change capture just before COMMIT, the change signal after it. Writing
// methods call write() exactly once and never call another writing method
// from inside their body (a nested BEGIN would fail); share the work through
// private helpers that take the open transaction for granted instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <span>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/rules/focus.h"
// The value types the store's operations answer, each in the header of
// its concern.
#include "core/store/backup.h"
#include "core/store/days.h"
#include "core/store/purge.h"
#include "core/store/reminders.h"
#include "core/store/revisions.h"
#include "core/store/shop.h"
#include "core/store/tasks.h"
#include "core/store/tracking.h"

namespace md {
struct Task;
}
namespace place {
struct Place;
}
namespace quick {
struct Added;
}
struct QuickParse;
namespace routine {
struct Rule;
}
namespace civil {
struct Date;
}
namespace labels {
struct Label;
}
namespace game {
struct Entry;
struct GameView;
struct SeasonView;
}
namespace world {
struct Item;
}
namespace export_ {
struct File;
}
namespace corvane::sync {
struct SyncStatus;
struct RoundReport;
struct DocCache;
class Carrier;
}

namespace store {

// The day view (core/store/day.h).
struct Day;
// Search hits and day lists (core/store/lists.h).
struct Hit;
struct SearchOptions;
struct DayCount;
struct Progress;
struct DayTasks;
struct DayTexts;
struct RemovedTask;
// Habits (core/store/notices.h), the evening (core/store/evening.h) and
// the summaries (core/store/summaries.h).
struct Learned;
// What the notification schedule remembers between calls
// (core/store/notice_memory.h).
struct NoticeMemory;
struct EveningView;
struct Moved;
struct WeekView;
struct AllTimeView;

// Routines (core/store/routines.h).
struct Routine;
struct Kept;
struct Due;
struct HandOut;
struct CalendarDay;
struct ReviewView;
struct Moved;

// The database file: CORVANE_DB when set, else corvane.sqlite in the app
// group's folder under $XDG_DATA_HOME (default $HOME/.local/share). Fails,
// rather than fall back to a path relative to the working folder, when
// CORVANE_DB is empty or no home folder is known.
Result<std::filesystem::path> default_path();

nlohmann::ordered_json to_json(const FocusSession& session);
nlohmann::ordered_json to_json(const WorldView& world);
nlohmann::ordered_json to_json(const TrackingView& clock);
nlohmann::ordered_json to_json(const Stretch& stretch);
nlohmann::ordered_json to_json(const TimeSpent& spent);
nlohmann::ordered_json to_json(const Reminder& reminder);

class Store {
 public:
  // ---------------------------------------------------------------------
  // Opening (open.cpp) and schema (schema.cpp)
  // ---------------------------------------------------------------------

  // Creates the parent folder, opens the connection, sets the connection's
  // settings and migrates the schema to the current version.
  static Result<Store> open(const std::filesystem::path& path);
  // open(default_path()).
  static Result<Store> open_default();
  // Opens an existing file for reading only: nothing is created, migrated
  // or set, and no write may go through it (none posts the change signal).
  // A file at another schema version than this build's is refused.
  static Result<Store> open_read_only(const std::filesystem::path& path);

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Whether committed writes post the change signal: false exactly when
  // CORVANE_DB was set at the moment of opening.
  bool notify() const { return notify_; }
  Connection& db() { return conn_; }

  // ---------------------------------------------------------------------
  // The write transaction (open.cpp)
  // ---------------------------------------------------------------------

  // Runs `body` (returning Status or Result<T>) in "BEGIN IMMEDIATE", then
  // the change capture and "COMMIT", and posts the change signal after a
  // successful commit. Any failure rolls everything back, posts nothing and
  // is returned.
  template <class F>
  auto write(F&& body) -> std::invoke_result_t<F&> {
    if (auto begun = begin_write(); !begun) return begun.error();
    auto result = body();
    conn_.set_catching_up(false);
    if (!result) {
      conn_.rollback_quietly();
      return result;
    }
    if (auto done = finish_write(); !done) return done.error();
    return result;
  }

  // ---------------------------------------------------------------------
  // Further concerns add their sections below, one per file.
  // ---------------------------------------------------------------------

  // ---------------------------------------------------------------------
  // Settings, appearance and first start (settings.cpp)
  // ---------------------------------------------------------------------

  // The stored text of `key`; nothing when it has no row.
  Result<std::optional<std::string>> setting(std::string_view key);
  // Stores `value` under `key` in its own write. Callers check both.
  Status set_setting(std::string_view key, std::string_view value);
  // The appearance view: the theme and icon in use (an id the catalogue
  // does not list counts as "bamboo"), the translated theme and icon lists
  // and the colour tokens, as a JSON object with byte-ordered keys.
  Result<nlohmann::json> appearance();
  // Stores `id` under `setting_key` when the catalogue's `list_key` list
  // holds it and answers the new view; otherwise fails with `message`
  // translated. Used as ("chosen_theme", "themes", id, "There is no such
  // theme.") and ("chosen_icon", "icons", id, "There is no such icon.").
  Result<nlohmann::json> set_appearance(std::string_view setting_key, std::string_view list_key,
                                        std::string_view id, std::string_view message);
  // Whether to offer onboarding: as `onboarded` says ("0" offers it again),
  // or, while it is unset, as long as no day has text.
  Result<bool> onboarding();

  // ---------------------------------------------------------------------
  // Days (days.cpp) and task rows (mirror.cpp)
  // ---------------------------------------------------------------------

  // The day view of `date` (include core/store/day.h): its page, revision,
  // HTML and tasks completed from their rows, all read in one snapshot. A
  // day without a row is the empty page at revision 0.
  Result<Day> day(std::string_view date);
  // The date, pos and text of a live task; nothing when there is none.
  Result<std::optional<TaskSpot>> find_task(std::int64_t id);
  // The ids of all open live tasks, in id order.
  Result<std::vector<std::int64_t>> live_task_ids();

  // ---------------------------------------------------------------------
  // Adding tasks (add.cpp)
  // ---------------------------------------------------------------------

  // Adds one task per text (cleaned; a text ending in "@HH:MM" is planned
  // then, unless `extras` plans it) to the day, all or none, and answers
  // the day view.
  Result<Day> add_tasks(std::string_view date, const std::vector<std::string>& texts, const Extras& extras);
  // One task planned at `start` for `minutes`.
  Result<Day> add_at(std::string_view date, std::string_view text, std::int64_t start, std::int64_t minutes);
  // The quick-entry reading of a typed line, without writing; the line
  // unread when the `quick` setting is "off".
  Result<QuickParse> quick(std::string_view text);
  // One task from quick-entry text (read only when `extras` has neither a
  // planned time nor a reminder); answers the view of the day it went to.
  Result<Day> add_quick(std::string_view date, std::string_view text, const Extras& extras);
  // One task with its text as typed (add_tasks of that one text).
  Result<Day> add_task(std::string_view date, std::string_view text, const Extras& extras);
  // One task for today from outside the window, with `link`; `literal`
  // takes the text as it stands instead of reading it as quick entry.
  Result<quick::Added> add_outside(std::string_view text, std::string_view link, bool literal);
  // One task made of what another app shared.
  Result<quick::Added> add_shared(std::string_view text, std::string_view link, std::string_view title);
  // Writes the sample tasks of a first start to `date` when no day has text
  // yet; answers whether it did.
  Result<bool> sample_day(std::string_view date);

  // ---------------------------------------------------------------------
  // Editing a task (edit.cpp)
  // ---------------------------------------------------------------------

  // Changes the given ones of name, note and link of the task named by
  // date, index and text; answers the day view and where the task stands
  // now (nothing when it is no longer live).
  Result<std::pair<Day, std::optional<TaskSpot>>> edit_task(std::string_view date, std::size_t index,
                                                            std::string_view text,
                                                            const std::optional<std::string>& name,
                                                            const std::optional<std::string>& note,
                                                            const std::optional<std::string>& link);
  // Sets (or with none clears) the task's place, answered as edit_task.
  Result<std::pair<Day, std::optional<TaskSpot>>> set_place(std::string_view date, std::size_t index,
                                                            std::string_view text,
                                                            const std::optional<place::Place>& where);
  // Silences (or not) the task's reminders and nudges.
  Result<Day> mute(std::string_view date, std::size_t index, std::string_view text, bool muted);
  // The web address to open for a task, removed or not: its first meeting
  // link, else its first link, among its link, text and note.
  Result<std::optional<std::string>> link_of(std::int64_t id);
  // Stores the sound of a kind of notification ("nudge" or "reminder").
  Status set_sound(std::string_view kind, std::string_view sound);
  // The sound of a kind: its setting, else "chime" for "reminder" and
  // "bamboo" for any other kind.
  Result<std::string> sound_for(std::string_view kind);

  // ---------------------------------------------------------------------
  // Completing and scheduling a task (done.cpp)
  // ---------------------------------------------------------------------

  // Ticks (or unticks) the task; its line may move within its list, its row
  // keeps its id and takes the moment of the call as done_at.
  Result<Day> set_done(std::string_view date, std::size_t index, std::string_view text, bool done);
  // Plans the task at `planned` (none takes the plan away) on day `to`,
  // moving it there first when `to` is another day; a reminder tied to the
  // old start follows the new one. Answers the view of `to`.
  Result<Day> schedule(std::string_view date, std::size_t index, std::string_view text, std::string_view to,
                       const std::optional<Planned>& planned);

  // ---------------------------------------------------------------------
  // Moving a task to another day (move.cpp)
  // ---------------------------------------------------------------------

  // Moves the task with everything under it to day `to`; the same day is a
  // success that writes nothing.
  Status carry(std::string_view from, std::size_t index, std::string_view text, std::string_view to);

  // ---------------------------------------------------------------------
  // Removing and restoring tasks (remove.cpp)
  // ---------------------------------------------------------------------

  // Cuts the task's block out of its day and keeps what was cut on the
  // rows; answers the id that restore_task takes.
  Result<std::int64_t> remove_task(std::string_view date, std::size_t index, std::string_view text);
  // Puts a removed block back under its parent (or into the day's list)
  // with the same rows, brought in line with what sync learned meanwhile.
  Result<Day> restore_task(std::int64_t id);
  // The open tasks removed explicitly on days from `from` to `to`, newest
  // removal first, at most 200.
  Result<std::vector<RemovedTask>> fallen(std::string_view from, std::string_view to);
  // The task most recently removed on its own (not along with its parent)
  // from `date` less than `window` seconds ago, done or not; reads only.
  Result<std::optional<RemovedTask>> last_removed(std::string_view date, std::int64_t window);

  // ---------------------------------------------------------------------
  // Search and day lists (search.cpp); read only
  // ---------------------------------------------------------------------

  // Lines of pages, notes and links holding the query in any case, newest
  // day first, at most 100.
  Result<std::vector<Hit>> find(std::string_view query, const SearchOptions& options);
  // find over every day, open and done tasks alike, without labels.
  Result<std::vector<Hit>> search(std::string_view query);
  // The stored counts of the days with text from `from` to `to`.
  Result<std::vector<DayCount>> stats(std::string_view from, std::string_view to);
  // Per-day progress over the range, with totals over the whole database.
  Result<Progress> progress(std::string_view from, std::string_view to);
  // The open tasks of the days from `from` to `to`, newest day first.
  Result<std::vector<DayTasks>> unfinished(std::string_view from, std::string_view to);
  // How many tasks unfinished(from, to) lists, from the days' stored counts
  // without reading their pages.
  Result<std::int64_t> unfinished_count(std::string_view from, std::string_view to);
  // The same days and tasks with only each task's text: what a printed
  // list needs, read without the rows' other fields.
  Result<std::vector<DayTexts>> unfinished_texts(std::string_view from, std::string_view to);
  // The same, handed to `each(date, texts)` day by day without being kept
  // (the views last for the call only): a long list is printed without
  // being copied first.
  Status each_unfinished_text(std::string_view from, std::string_view to,
                              const std::function<void(std::string_view, const std::vector<std::string_view>&)>& each);

  // ---------------------------------------------------------------------
  // The label list (label_list.cpp); labels::Label is in label_list.h
  // ---------------------------------------------------------------------

  // The listed labels in list order, then those found only in pages by
  // name, each with its colour and counts.
  Result<std::vector<::labels::Label>> labels();
  // Keeps the label in the list with `color`; answers the whole list.
  Result<std::vector<::labels::Label>> set_label(std::string_view name, std::string_view color);
  // Puts the named labels first, in this order; answers the whole list.
  Result<std::vector<::labels::Label>> order_labels(const std::vector<std::string>& names);
  // The days from `from` to `to`, newest first, with their tasks (open
  // ones only unless `all`) that carry one of the labels.
  Result<std::vector<DayTasks>> labelled(const std::vector<std::string>& labels, std::string_view from,
                                         std::string_view to, bool all);

  // ---------------------------------------------------------------------
  // Label rewrites across days (label_rewrite.cpp)
  // ---------------------------------------------------------------------

  // Takes the label out of the list and, with `strip`, out of every task
  // line that carries it. One write per day, then one for the list.
  Result<std::vector<::labels::Label>> delete_label(std::string_view name, bool strip);
  // Renames the label in every task line and in the list.
  Result<std::vector<::labels::Label>> rename_label(std::string_view from, std::string_view to);
  // Adds (`on`) or takes off the label on one task; answers the day view
  // with `touched` set to the task.
  Result<Day> tag(std::string_view date, std::size_t index, std::string_view text, std::string_view label,
                  bool on);


  // ---------------------------------------------------------------------
  // Focus sessions (focus.cpp)
  // ---------------------------------------------------------------------

  // The current session (running or on a break), the newest when several
  // are; nothing when none is.
  Result<std::optional<FocusSession>> focus();
  // Starts a session of 1 to 1,440 minutes, or an open-ended one (at most a
  // day) without `minutes`.
  Result<WorldView> start_focus(std::string_view text, std::optional<std::int64_t> minutes);
  // Ends what runs: finished when open-ended and at least a minute long,
  // else given up; a break ends as of its start. Nothing running is fine.
  Result<WorldView> stop_focus();
  // A break of 5, 10 or 15 minutes; the row holds the session as ended at
  // the break's start until the resume undoes it.
  Result<WorldView> break_focus(std::int64_t minutes);
  // Ends the break; the session's start and end move by the break's length
  // (never past its cap).
  Result<WorldView> resume_focus();
  // The same four changes without the world view as their answer, for
  // callers that show only the session: the world reads the game from all
  // of history, which a printed focus line never needs.
  Status begin_focus(std::string_view text, std::optional<std::int64_t> minutes);
  Status end_focus();
  Status pause_focus(std::int64_t minutes);
  Status continue_focus();

  // ---------------------------------------------------------------------
  // Time tracking (tracking.cpp)
  // ---------------------------------------------------------------------

  // Starts the clock on the task, stopping it wherever it ran; answers the
  // task's day.
  Result<Day> start_tracking(std::string_view date, std::size_t index, std::string_view text);
  Status stop_tracking();
  // Cuts the time from `cut` to `resume` out of the running stretch (the
  // computer slept).
  Status trim_tracking(std::int64_t cut, std::int64_t resume);
  Result<std::optional<TrackingView>> tracking();
  // The stretches of one task, oldest first; none when the text is not on
  // the day.
  Result<std::vector<Stretch>> stretches(std::string_view date, std::size_t index, std::string_view text);
  // Moves a finished stretch; refused when it would overlap another.
  Status edit_stretch(std::int64_t id, std::int64_t start, std::int64_t end);
  Status forget_stretch(std::int64_t id);
  // Seconds per local day from `from` to `to`, split at local midnights.
  Result<std::vector<std::pair<std::string, std::int64_t>>> tracked(std::string_view from, std::string_view to);
  // The total and per label; nothing when nothing was tracked and tracking
  // is switched off.
  Result<std::optional<TimeSpent>> time(std::string_view from, std::string_view to);

  // ---------------------------------------------------------------------
  // The game, the world and the shop (shop.cpp)
  // ---------------------------------------------------------------------

  Result<game::GameView> game();
  // The stars of the week (month false) or month that holds `date`.
  Result<game::SeasonView> season(bool month, std::string_view date);
  Result<WorldView> world();
  // Shows a place already reached; the panda's own place follows it on.
  Result<WorldView> visit(std::uint64_t region);
  // Buys an item and puts it on. The balance is read again inside the
  // write, so two buys at once never spend more leaves than there are.
  Result<WorldView> buy(std::string_view id);
  // Puts an owned item on (alone in its slot unless a garden item) or off.
  Result<WorldView> wear(std::string_view id, bool on);
  Result<WorldView> name_panda(std::string_view name);
  // ---------------------------------------------------------------------
  // Revisions (revisions.cpp)
  // ---------------------------------------------------------------------

  // The day's kept versions without the current one, newest first.
  Result<std::vector<Revision>> revisions(std::string_view date);
  // Makes a kept version the day's page again as a new revision. Tasks it
  // brings back lose their undo record; tasks that stay removed keep theirs,
  // each becoming a removal of its own when part of its block came back.
  Result<Day> restore_revision(std::string_view date, std::int64_t rev);
  // One kept version's page and time; writes nothing.
  Result<RevisionText> revision(std::string_view date, std::int64_t rev);

  // ---------------------------------------------------------------------
  // Saving a day's text (save.cpp)
  // ---------------------------------------------------------------------

  // Stores an edited page that was loaded at revision `base_rev`. When the
  // page moved on meanwhile, the edit is merged with it (merge_day), the
  // editor's own text is kept as a revision of its own and the answer's
  // base_rev names it; lines of tasks deleted for good stay out.
  Result<Day> save(std::string_view date, std::int64_t base_rev, std::string_view body);

  // ---------------------------------------------------------------------
  // Purge of removed tasks (purge.cpp)
  // ---------------------------------------------------------------------

  // The removed tasks (removed before 00:00 of `before`, else all) that a
  // purge would delete, with the warning to show first.
  Result<RemovedCount> removed_count(std::optional<std::string_view> before);
  // The removed tasks that are done, most recently removed first, at most 200.
  Result<std::vector<RemovedTask>> removed_done();
  // Deletes one removed task (with the tasks removed along with it) for good.
  Result<Purged> purge_task(std::int64_t id);
  // Deletes those of the tasks that can be purged; others pass unremarked.
  Result<Purged> purge_tasks(const std::vector<std::int64_t>& ids);
  // Deletes every removed task removed before 00:00 of `before` (all
  // without it) for good.
  Result<Purged> purge_removed(std::optional<std::string_view> before);

  // ---------------------------------------------------------------------
  // Routines (routines.cpp); the records are in routines.h
  // ---------------------------------------------------------------------

  // Every routine, ordered by text without regard to letter case, with its
  // rule in words, next day, kept days and skipped days.
  Result<std::vector<Routine>> routines();
  // Per routine, the days on which a task it handed out was finished, and
  // whether a day before `today` was missed since the last of them.
  Result<std::map<std::int64_t, Kept>> kept_on(std::string_view today);
  // Creates (no id) or changes a routine after checking every argument;
  // hands out today's task of it at once. Answers its id.
  Result<std::int64_t> save_routine(std::optional<std::int64_t> id, std::string_view text,
                                    const routine::Rule& rule, const std::optional<std::string>& remind,
                                    std::int64_t minutes);
  // A paused routine hands out nothing; resuming hands out today's task.
  Status pause_routine(std::int64_t id, bool paused);
  // Mutes the routine and its live tasks of today and later.
  Status mute_routine(std::int64_t id, bool muted);
  // Deletes the routine; its log and its tasks stay.
  Status delete_routine(std::int64_t id);

  // ---------------------------------------------------------------------
  // Handing out routine tasks (hand_out.cpp)
  // ---------------------------------------------------------------------

  // Writes the task of every routine due on `date` (or only the one given)
  // into the day, adopting a line the user already wrote with its text, and
  // records each hand-out so that it happens once per routine and day,
  // also across processes and devices. With `future_only` a reminder is
  // set only when its time is still to come.
  Status hand_out(std::string_view date, bool future_only, std::optional<std::int64_t> only);
  // hand_out(today, true, none); a failure goes to standard error.
  void hand_out_today();
  // The day as a hand-out of all routines would leave it, worked out by the
  // hand-out's own steps without writing anything, so it also runs on a
  // read-only store. A day before today comes as stored.
  Result<Day> preview_day(std::string_view date);
  // Removes the routine's task of today or a later day (handing it out
  // first when needed) and keeps the day's hand-out, so it does not come
  // back; answers the removed task's id.
  Result<std::int64_t> skip_routine_day(std::int64_t id, std::string_view date);
  // Restores the task a skip removed; answers the view of its day.
  Result<Day> unskip_routine_day(std::int64_t id, std::string_view date);

  // ---------------------------------------------------------------------
  // The calendar (calendar.cpp); read only
  // ---------------------------------------------------------------------

  // The days from `from` to `to` (at most 62 days apart) that have tasks,
  // removed open tasks or routine tasks still to come.
  Result<std::vector<CalendarDay>> calendar(std::string_view from, std::string_view to);
  // The texts of the routines that will be handed out on a future `date`.
  Result<std::vector<std::string>> upcoming(std::string_view date);

  // ---------------------------------------------------------------------
  // The review of earlier days (review.cpp); `at` is the moment of the
  // call in Unix seconds, whose local date is today
  // ---------------------------------------------------------------------

  // The open tasks of the most recent earlier day that has some, at most a
  // week back and not before the last review.
  // `day`, when given, is the today the review was shown for: today or an
  // earlier day, never one after the day of `at`.
  Result<ReviewView> review(std::int64_t at, std::string_view day = {});
  // Records that today's review was seen.
  Status review_done(std::int64_t at, std::string_view day = {});
  // Moves the open tasks of the day under review to today and records the
  // review as seen.
  Result<Moved> review_move(std::int64_t at, std::string_view day = {});


  // ---------------------------------------------------------------------
  // Reminders and snoozing (reminders.cpp)
  // ---------------------------------------------------------------------

  // Sets (or with none clears) the reminder of the open task meant; a new
  // reminder unmutes the task and is due for handing over again.
  Result<Day> set_reminder(std::string_view date, std::size_t index, std::string_view text,
                           std::optional<std::int64_t> at);
  // The open, unmuted task reminders from one day ago on, earliest first,
  // at most 60.
  Result<std::vector<Reminder>> reminders();
  // Records that these task reminders were handed to the system. Local to
  // this device: no change capture and no change signal.
  Status mark_scheduled(const std::vector<Reminder>& items);
  // Moves a notification of the schedule later: 0 ten minutes, 1 an hour,
  // 2 this evening, 3 and above tomorrow morning.
  Status snooze(std::int64_t id, std::uint8_t how);

  // ---------------------------------------------------------------------
  // The notification schedule (notifications.cpp) and nudges (nudges.cpp)
  // ---------------------------------------------------------------------

  // Everything to hand to the system now: task reminders, the day's
  // nudges, morning nudges, snoozed notifications, the evening close and
  // the focus notifications. Reads only.
  Result<std::vector<Reminder>> notifications();
  // Whether the evening close is wanted, and its time "HH:MM" as stored.
  std::pair<bool, std::string> evening_reminder();
  // Planned-start nudges of today and tomorrow, habit nudges and check-ins
  // of today.
  Result<std::vector<Reminder>> day_nudges();
  // The morning nudges of today, tomorrow and the day after.
  Result<std::vector<Reminder>> nudges();
  // A time setting as minutes after midnight; a value that is no time
  // counts as 00:00.
  Result<std::int64_t> minute_setting(std::string_view key, std::string_view fallback);

  // ---------------------------------------------------------------------
  // Habits (habits.cpp); store::Learned is in notices.h
  // ---------------------------------------------------------------------

  // The habits learned from the tasks finished in the last 90 days, most
  // samples first, at most 12.
  Result<std::vector<Learned>> habits();

  // ---------------------------------------------------------------------
  // The evening and closing the day (evening.cpp, views in evening.h)
  // ---------------------------------------------------------------------

  // The evening view of the local day of `at` (Unix seconds), or of `day`
  // when the caller names the day it shows: today or an earlier day, never
  // one after the day of `at`. Reads only.
  Result<EveningView> evening(std::int64_t at, std::string_view day = {});
  // Only that view's `offer`, for the day's header. Reads only.
  Result<bool> evening_offer(std::int64_t at);
  // Remembers that day (chosen as for `evening`) as closed; a day closed
  // already, or one before the latest closed day, writes nothing.
  Status close_day(std::int64_t at, std::string_view day = {});
  // Carries that day's open tasks, each with its subtasks, to the day after
  // it and closes it, in one write; a task that cannot be cut cleanly stays.
  Result<Moved> close_move(std::int64_t at, std::string_view day = {});

  // ---------------------------------------------------------------------
  // Weekly and all-time summaries (summaries.cpp, views in summaries.h)
  // ---------------------------------------------------------------------

  // The week that holds `date` ("" for today).
  Result<WeekView> weekly(std::string_view date);
  Result<AllTimeView> all_time();

  // ---------------------------------------------------------------------
  // Export of days (export_days.cpp); read only
  // ---------------------------------------------------------------------

  // "from" and "to": the days with text, widened to take in today.
  Result<nlohmann::json> export_span();
  // "days", "from" and "to" of the range. (`export` is a C++ keyword.)
  Result<nlohmann::json> export_(std::string_view first, std::string_view last);
  // export_ with the label list, the routines and the focus sessions.
  Result<nlohmann::json> export_all(std::string_view first, std::string_view last);
  // One Markdown file per day with text, then "corvane.json".
  Result<std::vector<::export_::File>> export_files(std::string_view first, std::string_view last);
  // Writes export_files of the range into a new folder "Corvane export
  // {today}" inside `parent`; answers {"folder": its path, "days": the
  // number of day files}. Writes nothing into the store.
  Result<nlohmann::json> export_to(const std::filesystem::path& parent, std::string_view first,
                                   std::string_view last);

  // ---------------------------------------------------------------------
  // The state of sync (core/sync/store_sync_status.cpp, type in core/sync/state/status.h); read only
  // ---------------------------------------------------------------------

  // Whether sync is on and where, when it last ran, its problem translated,
  // what waits to go out and come in, and the devices (this one first).
  Result<corvane::sync::SyncStatus> sync_status();

  // ---------------------------------------------------------------------
  // Sync rounds, turning sync on and off (core/sync/store_sync.cpp, core/sync/round/round.h)
  // ---------------------------------------------------------------------
  // Each holds the sync lock of the database file throughout and fails at
  // once with "Another Corvane program is syncing right now. Try again in a
  // moment." while another store holds it.

  // One round over the carrier of the configured place with the 32-byte
  // account key. A failure other than "Sync is off." and the lock's is
  // also stored as `error` for the status.
  Result<corvane::sync::RoundReport> sync_run(corvane::sync::Carrier& carrier,
                                             std::span<const std::uint8_t, 32> account_key);
  // The sentence of a round that failed before it reached sync_run (no
  // carrier, no key, no backup), kept as `error` the same way, so that
  // every program's status tells of it. Nothing while sync is off.
  Status sync_keep_error(std::string_view text);
  // Gives back the memory rounds freed, for a program that keeps its store
  // open while sync is idle. The shared document rounds keep loaded
  // between them stays, in its packed form, so that the next round need
  // not load it again.
  void sync_rest();
  // Creates a sync at the place (`create`) or joins the one there, and
  // turns sync on with this device's name. Creating goes ahead over a
  // sync nobody can read, and joining writes a new manifest over a damaged
  // one beside devices' files that open with the key, only with
  // `over_unreadable` (the user agreed);
  // `earlier_key`, the key this device used before, helps to tell one.
  Status sync_on(corvane::sync::Carrier& carrier, std::string_view kind, std::string_view place,
                 std::string_view name, std::span<const std::uint8_t, 32> account_key, bool create,
                 bool over_unreadable = false,
                 std::optional<std::span<const std::uint8_t, 32>> earlier_key = std::nullopt);
  // Forgets the place; the device id, registers and document stay.
  Status sync_off();

  // Replacing the key, moving the sync, forgetting a device, deleting the
  // cloud copy (core/sync/store_sync_rewrite.cpp, core/sync/round/rewrite.h); the first three
  // hold the sync lock as above.

  // The sync goes on at the same place under a new account key; the old
  // files are deleted once the new key is adopted (what cannot be deleted
  // then waits in `litter` for the next round).
  Status sync_reset(corvane::sync::Carrier& carrier, std::span<const std::uint8_t, 32> new_key);
  // The sync goes on at another place (and possibly key); the old place
  // keeps its files.
  Status sync_switch(corvane::sync::Carrier& carrier, std::string_view kind, std::string_view place,
                     std::span<const std::uint8_t, 32> account_key);
  // Another device no longer counts (its files stay).
  Status sync_forget(std::string_view device);
  // The sync's files are deleted from the place, then sync is off here.
  Status sync_delete_cloud(corvane::sync::Carrier& carrier);

 private:
  friend Result<Store> migrate(Connection conn, bool notify);
  Store(Connection conn, bool notify) : conn_(std::move(conn)), notify_(notify) {}

  Status begin_write();
  // Capture, commit, then the change signal; rolls back on failure.
  Status finish_write();

  Connection conn_;
  bool notify_;
  // The shared document kept loaded between rounds (shared_ptr: the type
  // stays incomplete here).
  std::shared_ptr<corvane::sync::DocCache> doc_cache_;
  // What the notification schedule remembers of this connection's reads.
  std::shared_ptr<NoticeMemory> notice_memory_;
  friend NoticeMemory& notice_memory(Store& store);
};

// ---- Schema (schema.cpp) ----

// The newest schema version this build knows.
inline constexpr int kSchemaVersion = 15;
// How long a connection waits for another process's write to finish.
inline constexpr int kBusyTimeoutMs = 5000;

// Refuses, before changing a byte of the file, a connection that may only
// read, a file of a newer version and another program's database (tables
// at version 0). Then sets the connection settings, brings the schema up to
// kSchemaVersion one step per immediate transaction, and after a step
// repairs day revision numbers that fell behind the kept revisions. Safe
// when several processes open the same file at once.
Result<Store> migrate(Connection conn, bool notify);
// Runs, on an empty database of no settings of its own, the schema's steps
// that lead to `version` at most: the tables, indexes and triggers a file of
// that version was made with (from a version between two steps' results,
// the lower one). Answers the version reached.
Result<int> build_schema_to(Connection& conn, int version);
// "PRAGMA user_version".
Result<int> user_version(Connection& conn);
// Whether table `task` has column `name`.
Result<bool> has_column(Connection& conn, std::string_view name);
// Whether `table` has `column`; both are names written by this code, never
// outside input.
Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column);

// ---- Settings (settings.cpp) ----

// The bare setting write, for operations that change a setting inside
// their own write transaction.
Status put_setting(Connection& conn, std::string_view key, std::string_view value);
// The default of a settings key, for readers of keys that may have no row;
// nothing for keys without one (`shortcut`, `review_shown`, ...).
std::optional<std::string_view> default_setting(std::string_view key);
// A switch is on unless its value is exactly "off"; `evening` alone is on
// only when its value is exactly "on". A missing row takes the default.
Result<bool> switch_on(Store& store, std::string_view key);
// The first day of the week, 1 (Monday) to 7 (Sunday): `week_start` read as
// a plain decimal; 1 when unset, unreadable, out of range or on an error.
int week_start(Store& store);

// ---- Days (days.cpp) ----
// These run inside the caller's write transaction; a failure leaves the
// rollback to it.

// A day's page may grow to this many bytes; a page already longer may be
// saved as long as it does not grow.
inline constexpr std::size_t kDayLimit = 1'000'000;
// A task's description holds at most this many characters (Unicode scalar
// values).
inline constexpr std::size_t kNoteLimit = 20'000;
// What a focus session is for is kept to this many characters.
inline constexpr std::size_t kFocusTextLimit = 200;
// A day's versions are numbered up to this and no further: the pages read
// the numbers as JavaScript numbers, exact only this far.
inline constexpr std::int64_t kRevisionLimit = (std::int64_t{1} << 53) - 1;

// "This day is too long to save (1 MB limit).", translated.
Error day_too_long();
// The number of a day's next version after `stored` (its row's) and `kept`
// (the highest kept version's), or a sentence when it would pass
// kRevisionLimit.
Result<std::int64_t> next_revision(std::int64_t stored, std::int64_t kept);
Result<StoredDay> read_day(Connection& db, std::string_view date);
// Stores `body` as the day's next revision (numbered past both the day's
// row and its kept copies), keeps a copy, mirrors its task
// lines and thins old copies. Without `force` an unchanged page writes
// nothing.
Status write_day(Connection& db, std::string_view date, const StoredDay& stored, std::string_view body,
                 bool force);
// The same (never forced) for a caller that has just read the page's task
// lines: `tasks` must be md::tasks(body).
Status write_read_day(Connection& db, std::string_view date, const StoredDay& stored, std::string_view body,
                      std::vector<md::Task> tasks);
// write_day (never forced) after the size rule: a changed page longer than
// kDayLimit and than the stored page is refused with day_too_long().
Status write_day_checked(Connection& db, std::string_view date, const StoredDay& stored, std::string_view body);
// The tasks completed with what their live rows know (times, note, link,
// place, tracking...), matched by pos, and the links and HTML made from it.
Result<std::vector<md::Task>> fill_tasks(Connection& db, std::string_view date, std::vector<md::Task> tasks);
// fill_tasks for the tasks that `keep` accepts (judged on what the page
// alone says), answered in page order without the others.
Result<std::vector<md::Task>> fill_some_tasks(Connection& db, std::string_view date, std::vector<md::Task> tasks,
                                              const std::function<bool(const md::Task&)>& keep);

// ---- Task rows (mirror.cpp) ----

// Similarity of two texts from 0 to 1, counted in Unicode scalar values.
double likeness(std::string_view a, std::string_view b);
// Pairs the day's task lines (in text order) with its rows so that tasks
// keep their ids, then writes the differences: moved, retyped, ticked or
// revived rows, new rows for new lines, removal of rows whose line is gone,
// and the end of tracking of finished or removed tasks. `now` in seconds.
// Runs inside the caller's write transaction.
Status mirror_tasks(Connection& db, std::string_view date, const std::vector<md::Task>& lines, std::int64_t now);
// The mirror's pairing between two versions of a day, as if the lines of
// `before` were the day's rows when `after` was saved: for each line of
// `after`, the index of the line of `before` that was the same task, or
// none for a line that save added. Pure.
std::vector<std::optional<std::size_t>> pair_versions(const std::vector<md::Task>& before,
                                                      const std::vector<md::Task>& after);
// The id of the live row of the task named by date, index and text (the
// task with that text nearest to `index`). Mirrors the day first, so it
// runs inside a write transaction. NoTask when there is no such task.
Result<std::int64_t> task_id(Store& store, std::string_view date, std::size_t index, std::string_view text);
// Adds the open task line "- [ ] {text}" where new tasks go, with its row,
// and stores the page; answers the new line's index. Runs inside the
// caller's write transaction; refuses a page over the size rule.
Result<std::size_t> insert_task(Store& store, std::string_view date, std::string_view text);
// Adds the open task lines of `texts` where new tasks go, in order, with
// their rows, and stores the page once; answers each new line's row id (none
// for a line that did not read back as a task). Lines that do not go in
// together as one block are added one by one, each as insert_task does.
// Runs inside the caller's write transaction.
Result<std::vector<std::optional<std::int64_t>>> insert_tasks(Store& store, std::string_view date,
                                                              const std::vector<std::string>& texts);

// ---- Completing, scheduling and moving (done.cpp, move.cpp) ----

// Whether the task's reminder is its planned start resolved on `date`; such
// a reminder follows the start when the task is planned anew or moved. The
// task comes completed from its row (fill_tasks).
bool remind_at_start(const md::Task& task, std::string_view date);
// Moves the block of the task named by index and text from day `from` to
// day `to`, rows and all. Runs inside the caller's write transaction and
// leaves the rollback of a failure to it.
Status move_task(Connection& db, std::string_view from, std::size_t index, std::string_view text,
                 std::string_view to);

// ---- Routines (routines.cpp, hand_out.cpp) ----

// (waiting, next date) of a routine that repeats `every` days after its
// task was finished: waiting while a task it handed out is still open,
// else the first day from `from` and a rule's step after the last finish.
Result<std::pair<bool, std::optional<civil::Date>>> after_next(Connection& db, std::int64_t id,
                                                                 const routine::Rule& rule,
                                                                 const civil::Date& from);
// The routine's log row of `date`, with the task it names; nothing when
// the day was not handed out.
Result<std::optional<HandOut>> handed_out(Connection& db, std::int64_t id, std::string_view date);
// Whether handing out `date` would give the listed routine a task.
Result<bool> occurs_on(Connection& db, const Routine& routine, const civil::Date& date);
// The routines that would be handed out on `date`, in id order; an
// `after` rule counts from `from`.
Result<std::vector<Due>> due_routines(Connection& db, std::string_view date, std::string_view from,
                                      std::optional<std::int64_t> only);
// The routine's first live task of `date`: (task id, index).
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> routine_task_on(Connection& db, std::int64_t id,
                                                                               std::string_view date);

// ---- Adding tasks (add.cpp) ----

// A text ending in "@" and a time of day ("Swim @7", "Call @18:30", "Run
// @7.15"), at most 23:55, with words before it: those words and the start
// in minutes after midnight.
std::optional<std::pair<std::string, std::int64_t>> trailing_time(std::string_view text);
// The length of a task planned at `start` without one: 30 minutes, or what
// is left of the day when less, never below 5.
std::int64_t default_length(std::int64_t start);
// A typed description as it is kept: at most 20,000 characters, trimmed.
Result<std::string> checked_note(std::string_view note);
// A typed link as it is kept: trimmed and made a web address; "" stays "".
Result<std::string> checked_link(std::string_view link);

// ---- Backups (backup.cpp) ----

// Copies the database at `db` into the "Backups" folder beside it as
// "corvane-YYYYMMDD-HHMMSS-mmm.sqlite" (local time) and keeps the newest
// ten backups, never deleting the one just made nor `keep`. The copy is
// written under a hidden temporary name and takes its own name only when
// complete. Answers the new backup's path, or nothing (and makes no folder)
// when there is no database file at `db`.
Result<std::optional<std::filesystem::path>> write_backup(
    const std::filesystem::path& db, const std::optional<std::filesystem::path>& keep = {});
// write_backup(default_path()).
Result<std::optional<std::filesystem::path>> backup();
// Test seam: called with the finished temporary copy before it takes its
// name; an error it returns fails the backup as a failed copy would.
// nullptr removes it.
void set_backup_hook(BackupHook hook);

// ---- Restoring a backup (restore.cpp) ----

// Replaces everything in the database at default_path() with the backup
// `file` (the path as the user typed it), after checking it and backing up
// the present data; needs no open store. A refusal reads "{file} can't be
// restored: {why} Nothing was changed."; other failures come unchanged.
Status restore_backup(std::string_view file);
// SQLite's online backup of `from`'s main database over `to`'s, all pages
// in one step, retried while the target is busy; gives up busy after 100
// tries.
Status copy_database(Connection& from, Connection& to);
// Adds the day's page at its current revision number to its kept versions.
Status keep_as_revision(Connection& db, std::string_view date);
// Whether this database's data has been taken into sync.
Result<bool> was_imported(Connection& db);
// The refusal of a restore, with `why` already translated.
Error restore_error(std::string_view file, std::string_view why);
// Test seam: answers the bytes free for the restore's files in `folder`
// instead of the file system. nullptr removes it.
using RoomProbe = std::optional<std::uintmax_t> (*)(const std::filesystem::path& folder);
void set_room_probe(RoomProbe probe);


// ---- Revisions (revisions.cpp) ----

// The page of a kept version; "That version is not kept any more." when it
// is gone.
Result<RevisionText> read_revision(Connection& db, std::string_view date, std::int64_t rev);

// ---- Saving against an older revision (merge.cpp, strip.cpp) ----

// The page that keeps both sides' changes since `base`: a line merge when
// it is clean, else `mine` with the stored side's ticks, added tasks and
// removed tasks carried over by task text. Pure; any thread may call it.
std::string merge_day(std::string_view base, std::string_view mine, std::string_view stored);
// `text` without the lines of tasks of the day that were deleted for good
// since revision `base_rev` and that `stored` no longer has; unchanged when
// they cannot be cut cleanly.
Result<std::string> strip_purged(Connection& db, std::string_view date, std::string_view text,
                                 std::int64_t base_rev, std::string_view stored);

// ---- Cleaning kept versions after a purge (scrub.cpp) ----

// "#" and the SHA-256 of key, "\n" and text in lower-case hexadecimal: what
// a purged task keeps of its text.
std::string purge_mark(std::string_view key, std::string_view text);
// Cuts the lines of the purged tasks out of the day's kept versions: the
// lines of their texts, leaving as many of each text as tasks that keep
// it, and the lines the tasks had before, followed back from save to save
// through every rename. Runs inside the caller's write transaction;
// answers how many versions could not be cut cleanly and keep their lines.
Result<std::int64_t> scrub_revisions(Store& store, std::string_view date, const std::vector<std::string>& texts,
                                     const std::vector<std::int64_t>& ids);
Result<std::int64_t> scrub_revisions(Connection& db, std::string_view date, const std::vector<std::string>& texts,
                                     const std::vector<std::int64_t>& ids);

// ---- Purge of removed tasks (purge.cpp) ----

// The warning shown before `n` removed tasks are deleted for good, or that
// there is nothing to delete; translated.
std::string purge_notice(std::int64_t n);
// What a purge says when sync had shared the purged text: where it is still
// kept; translated.
std::string sync_history_note();

// Deletes the removed tasks (and those removed along with them) for good:
// blanks their text, note, link and place, keeps their purge mark, cleans
// their days' kept versions and tells sync. Runs inside the caller's write
// transaction.
Result<Purged> wipe_tasks(Store& store, const std::vector<std::int64_t>& ids);

// ---- Focus sessions (focus.cpp) ----

// The finished sessions as (end, whole minutes), in the order stored.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> focus_minutes(Store& store);
// One "take a short break" reminder per instant.
std::vector<Reminder> break_reminders(const FocusSession& session, const std::vector<std::int64_t>& instants);

// ---- The game, the world and the shop (shop.cpp) ----

// The live tasks as the game rules read them, in local time.
Result<std::vector<game::Entry>> game_entries(Store& store);
// `Store::game` without the panda's sentence (`says` empty), for callers
// that print only the figures.
Result<game::GameView> game_figures(Store& store);
// The game's figures (as `game_figures`), with how many of the game's
// entries are done and came from a routine set in `routines_kept`, from
// one read of the tasks.
Result<game::GameView> game_totals(Store& store, std::uint64_t& routines_kept);
// The planning streak of `Store::game`, from the planned days alone.
Result<std::uint64_t> game_streak(Store& store);
std::string default_panda_name();
// The saying for today's local date (English; translated when shown).
std::string saying_of_the_day();
// An optional "+" and decimal digits, nothing else and no overflow.
std::optional<std::uint64_t> parse_count(std::string_view text);
// The shop's wares: each catalogue item with what was bought of it.
std::vector<Ware> wares(std::span<const world::Item> catalogue,
                        const std::map<std::string, Purchase, std::less<>>& purchases, std::size_t region,
                        std::uint64_t balance);

}  // namespace store

// The steps of the review of earlier days that the close of the day shares
// (core/store/review.cpp).
namespace review {

// The routines that fall due or were handed out on `date` (an id may come
// twice): a task of an earlier day from one of them is not carried there.
store::Result<std::vector<std::int64_t>> handed_out(store::Store& store, std::string_view date);
// The day's tasks that are not done, in page order, without those linked to
// one of the routines `ids`.
store::Result<std::vector<md::Task>> open_tasks(store::Connection& db, std::string_view date,
                                                const std::vector<std::int64_t>& ids);
// The day under review and its open tasks: the most recent day before
// `today` with open tasks, at most a week back and not before the last
// review; nothing when there is none or today's review was seen.
store::Result<std::optional<std::pair<std::string, std::vector<md::Task>>>> pending(
    store::Store& store, std::string_view today, const std::vector<std::int64_t>& ids);
// Moves the open tasks of `from` to `to` one block at a time inside the
// caller's write transaction: (moved, left behind because their lines
// cannot be cut out cleanly).
store::Result<std::pair<std::int64_t, std::int64_t>> move_open(store::Connection& db, std::string_view from,
                                                                std::string_view to,
                                                                const std::vector<std::int64_t>& ids);

}  // namespace review
