/*
 * Keeps this replica's identity and its joining state, held in key-value entries, registers and
 * the sync tables. Leaving an id or retiring one writes an 'x' register through a writer that
 * stamps it with the current device id, so the id must be stored first. Joining marks are rebuilt
 * from the registers, both after the import and when a place is forgotten. Each function returns
 * at its first failed step and leaves the earlier writes for the caller to roll back.
 */
#include "core/sync/state/device.h"

#include <optional>

#include "core/base/dates.h"
#include "core/sync/join/import.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/own_files.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

store::Result<std::string> new_device(store::Connection& db) {
  // The outbox restart is exactly this: a new id starts its own numbering.
  return restart_outbox(db);
}

store::Status fork_device(store::Connection& db) {
  // Read before new_device overwrites it. The writer is made only afterwards, so the register
  // carries the new id.
  auto old = kv_get(db, kv::kDevice);
  if (!old) return old.error();
  if (auto fresh = new_device(db); !fresh) return fresh.error();
  auto w = writer(db);
  if (!w) return w.error();
  if (!*old || (*old)->empty()) return {};
  return touch_reg(*w, store::now_ms(), "x", **old, "fork", true);
}

store::Status want_snapshot(store::Connection& db, std::string_view id) {
  if (auto s = kv_set(db, kv::kNeedSnap, "1"); !s) return s;
  auto w = writer(db);
  if (!w) return w.error();
  if (id.empty()) return {};
  return touch_reg(*w, store::now_ms(), "x", id, "v", true);
}

store::Status ensure_imported(store::Connection& db, bool low) {
  auto imported = kv_get(db, kv::kImported);
  if (!imported) return imported.error();
  if (!*imported) {
    if (auto s = finish_import(db, low); !s) return s;
  }
  return start_joining(db);
}

store::Status start_joining(store::Connection& db) {
  if (auto s = db.run("DELETE FROM sync_join"); !s) return s;
  // A uid has one register per field, so DISTINCT keeps it to a single row, with mine = 1 and
  // heard = 0.
  if (auto s = db.run("INSERT INTO sync_join SELECT DISTINCT uid, 1, 0 FROM sync_reg WHERE kind IN ('t', 'r', 'l')");
      !s)
    return s;
  return kv_set(db, kv::kJoining, "1");
}

store::Status end_joining(store::Connection& db) {
  if (auto s = db.run("DELETE FROM sync_join"); !s) return s;
  return kv_set(db, kv::kJoining, std::nullopt);
}

store::Status forget_place(store::Connection& db) {
  for (std::string_view key :
       {kv::kOn, kv::kKind, kv::kPlace, kv::kKey, kv::kError, kv::kLast, kv::kLastSync, kv::kWaitingIn,
        // What the other devices' clocks said belongs to that place's devices.
        kv::kElsewhere, kv::kClockAhead}) {
    if (auto s = kv_set(db, key, std::nullopt); !s) return s;
  }
  return db.exec("DELETE FROM sync_device; DELETE FROM sync_out;");
}

store::Status clear(store::Connection& db) {
  if (auto s = forget_place(db); !s) return s;
  auto imported = kv_get(db, kv::kImported);
  if (!imported) return imported.error();
  if (!*imported) return {};
  return start_joining(db);
}

}  // namespace corvane::sync::state
