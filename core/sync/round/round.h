// The sync round and its transactions: everything Store::sync_run does
// between listing the place and storing the outcome, as steps the round,
// turning sync on and the place operations share.
//
// Each step that writes is one short immediate transaction (or a loop of
// them with pauses between), so the other programs sharing the database
// can write while a round runs, and a round cut off at any point keeps
// what its finished steps committed. No carrier call is ever made inside a
// transaction. None of these steps posts the change signal: the round
// posts it once.
//
// Everything runs on the thread that owns the store connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/doc.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/keys.h"
#include "core/sync/round/receive.h"
#include "core/sync/state/reg.h"

namespace corvane::sync {

// What a round did: this device's files written to the place, other
// devices' files taken in, and the devices whose files still wait.
struct RoundReport {
  std::int64_t written = 0;
  std::int64_t read = 0;
  std::int64_t waiting = 0;
  friend bool operator==(const RoundReport&, const RoundReport&) = default;
};

// The shared document kept loaded between rounds, with the `doc` stamp it
// was loaded under. Any write of sync_doc sets a new stamp, so a document
// cached here is never used after another process changed the stored one.
struct DocCache {
  std::optional<doc::Doc> document;
  std::string stamp;
};

// The device map of a listing: every well-formed device file name, grouped
// by device, numbers ascending without duplicates.
DeviceMap device_map(std::span<const std::string> listing);

// ---- The round's transactions (round_steps.cpp) ----

// One transaction: the batch merged into the register table.
store::Status merge_batch(store::Connection& db, std::span<const state::Reg> batch);
// One transaction: the capture, then the take-in of the winners when there
// is anything to take in, then `shown` set to the document's heads.
store::Status apply_round(store::Connection& db, bool not_imported, std::span<const state::Reg> winners,
                          doc::Doc& document);
// One transaction: the capture, then what was put off taken in again.
store::Status apply_later(store::Connection& db);
// One transaction: ended focus sessions recorded.
store::Status settle_focus(store::Connection& db);
// One transaction: this replica moves to a new device id.
store::Status fork(store::Connection& db);
// Postponed day rebuilds.
store::Result<std::int64_t> later_count(store::Connection& db);
// One transaction storing what receiving found: lists, claims, turn,
// waiting, gaps, device rows, and either the payloads stashed (stopped) or
// the document's gain appended. Answers the new `gaps`. The payloads are
// let go when they are not stashed: the document holds what they said.
store::Result<std::int64_t> keep_received(store::Connection& db, Received& received, bool stop,
                                          doc::Doc& document, std::span<const doc::Hash> heads_before);
// One transaction: with a changed key id this replica starts afresh under
// a new device id and retires the old key; the proof is stored either way.
store::Status adopt_key(store::Connection& db, bool changed, const crypt::Keys& keys);
// When this device made the place and the first import has not finished,
// runs it to its end now.
store::Status create_step(store::Connection& db);
// The first import in steps of 100 ms, each its own transaction, with
// pauses of 120 ms between.
store::Status import_all(store::Connection& db);
// The document from the cache (reloaded when the stamp moved), with every
// register written here published into it.
store::Result<doc::Doc> publish_all(store::Connection& db, DocCache& cache);
// Puts the document back into the cache, compacting the stored one when it
// has grown past 32 rows. A document missing dependencies is dropped.
store::Status keep_document(store::Connection& db, DocCache& cache, doc::Doc document);
// A backup beside the database file (when it has one) and `backup_at`.
store::Status backup_now(store::Connection& db);

// The pause between two short transactions, which lets the other programs
// sharing the database write; tests turn the pauses off. It is taken once
// 100 ms have passed since the calling thread's last pause, and skipped
// before that: the thread works on in its next short transaction.
void pause_ms(int ms);
void set_pauses_for_testing(bool on);
// The milliseconds of all pauses taken so far in this process, counting
// those that tests turned off as taken.
std::int64_t paused_ms();

// ---- The round (round.cpp) ----

// One round over the carrier with the derived keys; `notify` says whether
// the store posts change signals. The caller holds the sync lock and
// records a failure in `error`.
store::Result<RoundReport> run_round(store::Connection& db, DocCache& cache, Carrier& carrier,
                                     const crypt::Keys& keys, bool notify);

// ---- Sending (round_send.cpp) ----

// The outgoing half of a round: publish, capture, pack when something is
// new (or a snapshot or weekly file is due), keep the document, write the
// queue, and drop files a complete snapshot made obsolete. Answers the
// number of files written.
store::Result<std::int64_t> send(store::Connection& db, DocCache& cache, Carrier& carrier, const crypt::Keys& keys,
                                 std::span<const std::string> listing, const DeviceMap& devices);

// Deletes this device's files below its newest full snapshot once the
// snapshot is wholly at the place and opens, and every live device has
// acknowledged it.
store::Status drop_old_files(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                             const DeviceMap& devices);

// ---- Turning on (turn_on.cpp) ----

// Store::sync_on after the lock: checks the place against the key, backs
// the database up, writes the manifest when one is needed, turns sync on,
// and after creating brings the local data in.
//
// Creating refuses a place that holds a sync, except one nobody can read
// (unreadable_sync, sync_place.h) once the user said so (`confirmed`):
// the new sync's manifest then takes the damaged one's place. `earlier`
// is the key this device used before, when known, which tells its own
// damaged manifest from another sync's. Joining writes a new manifest over
// a damaged one beside devices' files that open with the key, also only
// once the user said so.
// The refusal of joining such a place before the user agreed.
inline constexpr std::string_view kRepairable =
    "The manifest in this place is damaged, but this recovery key opens the devices' files there. Corvane can "
    "write a new manifest and join: nothing here or there is lost.";
struct OverUnreadable {
  bool confirmed = false;
  const crypt::Keys* earlier = nullptr;
};
store::Status connect(store::Connection& db, Carrier& carrier, std::string_view kind, std::string_view place,
                      std::string_view name, const crypt::Keys& keys, bool create, const OverUnreadable& over = {});

// One transaction: any earlier place forgotten, the local edits captured
// under the old id, a fresh device id (the old one marked out of use),
// the name, place and key stored, and the first import restarted.
store::Status turn_on(store::Connection& db, std::string_view name, std::string_view kind, std::string_view place,
                      const crypt::Keys& keys, bool create);

}  // namespace corvane::sync
