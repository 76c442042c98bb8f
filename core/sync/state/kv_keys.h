// The keys of the sync key-value table (sync_kv), one name each, so that
// the operations that write a key and those that read it cannot drift
// apart. The value forms: integers as decimal text (absent or not decimal
// reads as 0), flags as "1", lists as items joined by single blanks, heads
// as lower-case hexadecimal change hashes joined by single blanks.
#pragma once

#include <string_view>

#include "core/sync/state/state.h"

namespace corvane::sync::kv {

// The place and the account key.
inline constexpr std::string_view kOn = "on";          // "1": sync is on
inline constexpr std::string_view kKind = "kind";      // the carrier's kind
inline constexpr std::string_view kPlace = "place";    // the place within it
inline constexpr std::string_view kName = "name";      // this device's name
inline constexpr std::string_view kDevice = "device";  // this replica's id, 16 hex digits
inline constexpr std::string_view kKey = "key";        // id of the account key in use
inline constexpr std::string_view kProof = "proof";    // the account key's proof
inline constexpr std::string_view kCreate = "create";  // "1": this device made the place
inline constexpr std::string_view kImport = "import";  // progress of the first import
inline constexpr std::string_view kImported = "imported";
inline constexpr std::string_view kForeign = "foreign";  // never written; deleted on turn-on
inline constexpr std::string_view kRetired = "retired";
inline constexpr std::string_view kRetiredIds = "retired_ids";

// Rounds.
inline constexpr std::string_view kError = "error";          // outcome of the last round
inline constexpr std::string_view kLastSync = "last_sync";   // end of the last good round
inline constexpr std::string_view kBackupAt = "backup_at";   // the engine's last backup
inline constexpr std::string_view kLitter = "litter";        // files to delete from the place
// A reset's old files, after the id of the key they wait for: the round
// that adopts that key deletes them.
inline constexpr std::string_view kLitterNext = "litter_next";

// Receiving.
inline constexpr std::string_view kTurn = "turn";
inline constexpr std::string_view kGaps = "gaps";
inline constexpr std::string_view kWaitingIn = "waiting_in";
inline constexpr std::string_view kUnread = "unread";
inline constexpr std::string_view kStuck = "stuck";
inline constexpr std::string_view kClaims = "claims";

// This device's own files.
inline constexpr std::string_view kVerify = "verify";    // moves the sample of checked files
inline constexpr std::string_view kMissing = "missing";  // rounds in a row with files missing
// Followed by a stray file's number: looks in a row at the same unusable bytes.
inline constexpr std::string_view kStrikesPrefix = "strikes:";
inline constexpr std::string_view kSent = "sent";        // heads packed into the newest file
inline constexpr std::string_view kSentAt = "sent_at";   // when the newest file was packed
inline constexpr std::string_view kN = "n";              // number of the newest packed file
inline constexpr std::string_view kLast = "last";        // newest file written: "n:digest"
inline constexpr std::string_view kSnapFirst = "snap_first";
inline constexpr std::string_view kSnapLast = "snap_last";
inline constexpr std::string_view kNeedSnap = "need_snap";  // "1": next pack is a full snapshot
inline constexpr std::string_view kUnsent = "unsent";       // published, not yet packed

// The shared document.
inline constexpr std::string_view kDoc = "doc";      // stamp of the stored document
inline constexpr std::string_view kShown = "shown";  // heads the ordinary tables show
inline constexpr std::string_view kClock = "clock";
inline constexpr std::string_view kAhead = "ahead";
// The latest stamp of a value from another device seen here, and "1" while
// this device's clock is too far ahead of it (the other devices' values
// arrive stamped far in this clock's past).
inline constexpr std::string_view kElsewhere = "elsewhere";
inline constexpr std::string_view kClockAhead = "clock_ahead";
inline constexpr std::string_view kJoining = "joining";
inline constexpr std::string_view kOrigin = "origin";

// The condition, on `sync_device d` with ?1 bound to this device's id, that
// keeps the live other devices: not this one, and not forgotten since last
// heard of. One text for the status, receiving and the deletion of old
// files, which insert it into their statements as it stands.
inline constexpr std::string_view kLiveDevice = state::kNotForgotten;

}  // namespace corvane::sync::kv
