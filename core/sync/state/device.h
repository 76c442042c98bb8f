// This replica's place in the sync: its device id (and a new one when the
// old one must be left), the devices it retires, joining, and forgetting a
// sync place.
//
// Every function runs on the caller's connection inside the caller's
// immediate transaction; a failure leaves undoing to the caller's rollback.
#pragma once

#include <string>
#include <string_view>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

// A fresh device id (16 lower-case hexadecimal digits of 8 random bytes) in
// `device`, the outbox bookkeeping deleted, `need_snap` set and the queue of
// files emptied. Answers the id. A failing random source changes nothing.
store::Result<std::string> new_device(store::Connection& db);

// Moves this replica to a new device id and records, under the new one,
// that the old id was left: ('x', old id, "fork") = true. Without an old id
// there is nothing to record (a register under the empty uid would only be
// refused when it is published).
store::Status fork_device(store::Connection& db);

// Asks for a full snapshot and marks the device id out of use:
// ('x', id, "v") = true, written whatever is stored. The empty id gets no
// register; the snapshot is asked for all the same.
store::Status want_snapshot(store::Connection& db, std::string_view id);

// Runs the first import to its end unless `imported` is set, then starts
// joining in every case.
store::Status ensure_imported(store::Connection& db, bool low);

// Marks every task, routine and line known here as this device's and not
// yet heard of elsewhere, and sets `joining`.
store::Status start_joining(store::Connection& db);
// Clears the joining marks and `joining`.
store::Status end_joining(store::Connection& db);

// Forgets the sync place and the other devices (the device id, registers
// and shared document stay).
store::Status forget_place(store::Connection& db);
// forget_place, then joining when the local data was imported: the next
// place this device syncs with is joined, not imported again.
store::Status clear(store::Connection& db);

}  // namespace corvane::sync::state
