// Sync state kept in the shared database: the change capture that runs
// inside every store write, the sync tables and change triggers that the
// schema step to version 11 installs, and the few reads the store needs.
//
// Every function takes the caller's connection and runs on the caller's
// thread; those that write expect the caller's immediate transaction.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

// ---- Capture (state.cpp) ----

// Runs the change capture inside "SAVEPOINT capture", just before the
// caller's COMMIT. A failed capture is written to standard error as
// "sync: {e}" and undone, and the caller's write still commits; only a
// failing savepoint statement is returned as an error.
store::Status try_capture(store::Connection& db);

// The capture itself: what local writes left in sync_dirty becomes
// registers. It records nothing until sync has been set up.
store::Status capture(store::Connection& db);

// Tests replace the capture to see what a failing one does; an empty
// function puts the real one back.
void set_capture_for_testing(std::function<store::Status(store::Connection&)> capture);

// The uids of the task lines removed with a task, as its drop register last
// recorded them; empty when there is no such register or it has another
// shape.
store::Result<std::vector<std::string>> dropped_lines(store::Connection& db, std::string_view uid);

// Records for sync that the purged tasks' text-bearing fields are blank.
// Nothing to do while sync was never set up on this device. Answers whether
// sync had recorded the text of any of them, which its shared document
// then keeps in the history of its changes.
store::Result<bool> wipe_registers(store::Connection& db, const std::vector<std::string>& uids);

// ---- Devices ----

// The condition, on `sync_device d`, that leaves out this device (?1 = its
// id) and every device forgotten since it was last heard of. Statements of
// the status, of receiving and of deleting old files insert it as it stands.
inline constexpr std::string_view kNotForgotten =
    "id <> ?1 AND NOT EXISTS(SELECT 1 FROM sync_reg\n"
    "     WHERE kind = 'x' AND field = 'v' AND uid = d.id AND val = 'true' AND ms / 1000 >= d.seen)";

// ---- After a restore (reset.cpp) ----

// Resets the sync bookkeeping of a restored copy (never the live database),
// given whether the data it replaces had been taken into sync and the
// device id that data synced under ("" for none). Data that was never
// taken in on either side needs nothing. Otherwise the copy gets a fresh
// device, both the id the copy brings and the present one are retired (no
// device goes on waiting for either), sync is turned off with its place
// forgotten, pending marks go and `error` tells the user why sync stopped.
store::Status reset_after_restore(store::Connection& copy, bool present_imported, std::string_view present_device);

// The part of that reset that the register store owns: a fresh device id
// and an empty outbox, the first import finished with every new register
// stamped to lose, and `old_device` (empty when the copy had none) retired
// with a snapshot asked for.
store::Status renew_device(store::Connection& copy, const std::string& old_device);

// ---- Schema (triggers.cpp) ----

// The test every trigger makes: has the first import taken the local data?
inline constexpr std::string_view kImported = "EXISTS(SELECT 1 FROM sync_kv WHERE key = 'imported')";
// The current time in Unix milliseconds, in SQL that SQLite 3.40 accepts
// (unixepoch's 'subsec' modifier came later).
inline constexpr std::string_view kNowMs =
    "CAST(round((julianday('now') - 2440587.5) * 86400000) AS INTEGER)";

// The sync tables and their indexes, as one batch.
std::string tables();
// The uid indexes and triggers, the sync_dirty triggers and the sync_early
// triggers, as one batch.
std::string install_triggers();
// Appends one sync_dirty trigger named "sync_{name}".
void dirty_trigger(std::string& batch, std::string_view imported, std::string_view name, std::string_view event,
                   std::string_view condition, std::string_view action);
// Appends one sync_early trigger of a table with a uid column.
void early_trigger(std::string& batch, std::string_view imported, std::string_view table, std::string_view event,
                   std::string_view condition, std::string_view field);

// Drops every trigger, every sync_ table and index, and every *_uid index
// that an earlier attempt left.
store::Status drop_sync_triggers(store::Connection& db);

// Gives existing rows derived uids, fills task.routine_uid, records the
// copy's origin and seeds sync_early from the times the tables hold.
store::Status seed_early(store::Connection& db);

}  // namespace corvane::sync::state
