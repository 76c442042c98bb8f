// This device's own files at the sync place: packing what the shared
// document gained into numbered sealed files queued in sync_out, writing
// the queue to the place, and the round's check of what the place holds
// under this device's name.
//
// Numbers: each device numbers its files 1, 2, 3, ... in packing order and
// never reuses one; `n` holds the newest packed, `last` the newest written
// ("n:digest", the SHA-256 of its sealed bytes). A queued file leaves the
// queue only in the transaction that records it as `last`, after its put
// succeeded, so an interrupted upload writes the same bytes again and an
// identical file already at the place is never written twice.
//
// Everything runs on the thread that owns the store connection; carrier
// calls block it. The transactions that queue or record own files must be
// durable before the next carrier call: a commit lost to a power cut would
// hand the same numbers out again for other bytes, which the place would
// show as a second writer under this device's id. The round holds a
// DurableScope for as long as it runs; upload holds one of its own.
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

namespace corvane::sync {

// ---- Durability (own_files.cpp) ----

// Sets "PRAGMA synchronous = FULL" on the connection for the scope, so every
// commit reaches stable storage before the commit returns; the level before
// comes back at the end. Scopes nest.
class DurableScope {
 public:
  explicit DurableScope(store::Connection& db);
  ~DurableScope();
  DurableScope(const DurableScope&) = delete;
  DurableScope& operator=(const DurableScope&) = delete;

 private:
  store::Connection& db_;
  std::int64_t before_ = -1;
};

// ---- Packing (pack.cpp) ----

// A file of changes carries at most this many bytes of frames, unless one
// frame alone is larger; a full snapshot is cut into pieces of this size.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// Frames grouped in order into file payloads: a frame that would take a
// non-empty payload past kPieceSize starts the next one. Always at least
// one payload (empty when there are no frames).
std::vector<std::vector<doc::ByteView>> group_frames(std::span<const doc::Bytes> frames);
// A full save, given as views of its bytes one after another, cut into
// consecutive kPieceSize pieces (each the views of its bytes), the last
// shorter; an empty save is one empty piece.
std::vector<std::vector<doc::ByteView>> cut_save(std::span<const doc::ByteView> save);

// Packs into sync_out, inside the caller's immediate transaction: the
// changes since `sent`, or with `snapshot` the whole document, as files
// n + 1, n + 2, ... sealed with `keys`; then records `sent`, `n`,
// `sent_at` (and after a snapshot `snap_first`, `snap_last`, clearing
// `need_snap`), drops `unsent` and clears the snapshot marks. With no
// changes it still packs one file, carrying a fresh `at`, `seen` and
// `heads`.
//
// Changes whose file would be too large to seal (one frame alone past the
// limit) are packed as a full snapshot instead: packing them again would
// meet the same frame in every round and never get past it. Fails with
// "Something is too large to sync." for a snapshot piece that cannot be
// sealed, or with the seal's or the database's error; the caller then rolls
// back, so nothing of the failed packing stays. Every plaintext is wiped
// before it is released, on every path.
store::Status pack(store::Connection& db, const crypt::Keys& keys, doc::Doc& document, bool snapshot);

// Every other device's snapshot mark back to 0.
store::Status clear_snap_marks(store::Connection& db);

// The limit on a sealed file, for tests that reach it without building a
// 32 MiB change; 0 puts the real limit back.
void set_file_limit_for_testing(std::size_t bytes);

// ---- Writing the queue (upload.cpp) ----

struct Uploaded {
  // The place holds, under one of the queued names, another file that opens
  // with the account key: a second writer under this id. The caller moves
  // this device to a new id.
  bool conflict = false;
  int written = 0;  // files written or found already there, and recorded
};

// Writes the queue in number order, each file once; `listing` is the
// place's names taken at the start of the round. A file the listing names
// but the carrier cannot give yet stops the upload for the round.
//
// Queued files sealed under another key than `keys` (a reset cut off after
// its packing) are never written: nobody could open them. One transaction
// then empties the queue and restarts the outbox under a fresh device id
// with a full snapshot asked for, so the edits they held go out again
// under the key in use.
store::Result<Uploaded> upload(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                               std::span<const std::string> listing);

// Restarts the outbox: a fresh device id (8 random bytes in hexadecimal),
// `n`, `last`, `snap_first`, `snap_last`, `missing` and `sent` gone,
// `need_snap` set and the queue emptied. Runs in the caller's transaction.
store::Result<std::string> restart_outbox(store::Connection& db);

// ---- Checking own files (verify_own.cpp) ----

// What one of this device's names holds.
enum class FileCheck {
  Expected = 0,  // the expected digest, or (with none expected) opens with the key
  Other = 1,     // another digest than expected, yet opens with the key
  Unusable = 2,  // the carrier cannot use it, or it does not open
  Missing = 3,   // not there, or not there yet
};

// Gets the file and judges it; a file that is unusable or does not open is
// got once more before it counts as unusable. Carrier errors other than the
// unusable-file error are returned.
store::Result<FileCheck> check_file(Carrier& carrier, const crypt::Keys& keys, std::string_view name,
                                    std::optional<std::string_view> digest);

// The round's check of this device's files; `own` is the numbers the place
// shows under this device's id, ascending. Deletes damaged strays (at the
// third look in a row at the same bytes, and only while no other device has
// acknowledged them), and sets `need_snap` when the newest written file no
// longer opens, a sampled file does not, or a number has been missing three
// rounds running. Gives true for a conflict: a file under this device's
// name that opens with the key but is not one it wrote.
store::Result<bool> verify_own(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                               std::span<const std::int64_t> own);

}  // namespace corvane::sync
