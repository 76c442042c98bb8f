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
#include "core/store/error.h"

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

// The import of one day and of one task into registers.
//
// SEAM: they come with the line and task captures they write through.
// Until then import_day only records the day's rev in `progress.revs`, and
// import_task writes nothing.
store::Status import_day(store::Connection& db, std::string_view date, bool low, Progress& progress);
store::Status import_task(store::Connection& db, std::string_view uid, std::optional<std::int64_t> removed_at,
                          bool low, std::int64_t now, std::set<std::string>& matched);

}  // namespace corvane::sync::state
