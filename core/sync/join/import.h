// The first import: the days, tasks and records kept before sync was set up
// become registers, in slices that each fit one short transaction, with the
// progress between slices kept in sync_kv `import`.
//
// Everything runs on the caller's connection inside the caller's immediate
// transaction; a failed call leaves undoing to the caller's rollback, and
// the next call resumes from the last committed progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// The state of one import.
struct Progress {
  bool low = false;  // every register stamped 1, so any other device's value wins
  // 0: routines not yet re-identified; 1: days; 2: tasks; 3: every day and
  // task imported.
  int phase = 0;
  std::string at;  // the last date (phase 1) or task uid (phase 2) done
  std::int64_t from = 0;  // when this import began, Unix milliseconds
  std::map<std::string, std::int64_t> revs;  // date -> the day's rev when imported
  std::set<std::string> matched;  // task uids whose registers existed already
  std::vector<std::string> adopted;  // local task uids given another task's uid

  // One compact JSON object with the keys in the order above.
  store::Result<std::string> serialize() const;
  // The record of a text; none when it is not JSON, lacks a key, holds a
  // value of another type, or names a phase outside 0 to 3.
  static std::optional<Progress> parse(std::string_view text);
  friend bool operator==(const Progress&, const Progress&) = default;
};

// The stored progress when it reads and is of the asked mode; else a fresh
// one (phase 0, begun now). Only a failing read is an error.
store::Result<Progress> load_progress(store::Connection& db, bool low);

// Moves the import forward until every day and task is imported or the
// budget is used up (each call does at least one unit: the routine step, a
// day, or a chunk of 64 tasks), saves the progress and answers whether
// every day and task is imported. True at once once `imported` is set.
store::Result<bool> import(store::Connection& db, bool low, std::optional<std::chrono::milliseconds> budget);

// One slice of the import as the engine runs it: `import` with the budget
// in its own immediate transaction. The write-ahead log is copied back into
// the database after the commit (a passive checkpoint, which holds no
// transaction and waits for nobody), not inside it: a slice of the import
// dirties thousands of pages, and the automatic copy at commit would make
// every slice's transaction carry the copying of the one before.
// The budget bounds the whole transaction, its commit included (the work
// stops early by as long as the last slice's commit took). `held`, when
// given, receives how long the transaction was held.
store::Result<bool> import_slice(store::Connection& db, bool low, std::chrono::milliseconds budget,
                                 std::chrono::steady_clock::duration* held = nullptr);

// Runs the import to its end, then catches up with what changed while it
// ran, imports routines, tracking, the routine log, purchases and
// settings, empties sync_early and sets `imported`.
store::Status finish_import(store::Connection& db, bool low);

// The removed time of the task of the uid that has a date: none for no
// such row; an empty inner value when the task was not removed.
store::Result<std::optional<std::optional<std::int64_t>>> task_removed_at(store::Connection& db,
                                                                         std::string_view uid);

// Gives local routines that match a routine the registers hold (same text,
// same rule, no local row, not gone) that routine's uid, and their
// hand-outs the uids they would have under it; hand-outs whose new uid the
// registers know join `matched`.
store::Status reidentify(store::Connection& db, std::set<std::string>& matched);

// The import of one day: its lines become registers stamped with when the
// day last changed (1 in low mode), after local task rows that are plainly
// task lines the registers already hold for the date took those lines'
// uids (the old uids go to `adopted`, the new ones to `matched`).
store::Status import_day(store::Connection& db, std::string_view date, bool low, Progress& progress);
// The import of one task's fields; a removed task also gets its tombstone,
// and in normal mode a place and text to be restored with elsewhere. A
// task in `matched` only fills in the fields its registers lack.
store::Status import_task(store::Connection& db, std::string_view uid, std::optional<std::int64_t> removed_at,
                          bool low, std::int64_t now, std::set<std::string>& matched);

// The tombstone of a removed task: stamped 1 in low mode, else the later
// of `floor` and its early "gone" time, or of `floor` and its removal time
// (never after `now`) when it has none.
store::Status import_gone(const Writer& w, std::string_view uid, std::int64_t removed_at, std::int64_t floor,
                          bool low, std::int64_t now);

// The later of the day's last saved version and the latest added, done or
// removed time of its tasks, in Unix seconds; at least 1.
store::Result<std::int64_t> day_changed_secs(store::Connection& db, std::string_view date);
// The stamp of a day's imported lines: 1 in low mode, else `secs` in
// milliseconds kept within 2 and max(`now_ms`, 2).
std::int64_t day_stamp(std::int64_t secs, bool low, std::int64_t now_ms);

}  // namespace corvane::sync::state
