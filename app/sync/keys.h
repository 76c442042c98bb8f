// The sync keys in the keyring and the key handling around a sync round.
//
// `key` holds the account key (32 raw bytes); `key-next` its successor
// while a key reset is under way: written before the shared data changes,
// deleted once this device knows which key the data uses. A round tries
// `key` first and, when that fails while a successor waits, the successor,
// which it then promotes. Keys read here live in wiped buffers (Secret) on
// every path.
//
// Rounds and the sync settings commands call these under the round lock;
// the status and showing the words read `key` without it.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string_view>

#include "app/sync/keyring.h"
#include "core/base/error.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/keys.h"
#include "core/sync/round/round.h"
#include "core/sync/state/status.h"

namespace app::sync {

using corvane::sync::crypt::Secret;
using AccountKey = std::span<const std::uint8_t, corvane::sync::crypt::kAccountKeySize>;

// The keyring accounts of sync.
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kKeyNext = "key-next";
inline constexpr std::string_view kGoogleToken = "google-token";
inline constexpr std::string_view kGoogleClient = "google-client";

// A Secret of exactly 32 bytes as an account key.
inline AccountKey account_key(const Secret& key) { return AccountKey(key.data(), corvane::sync::crypt::kAccountKeySize); }

// `key` (next false) or `key-next` (next true): nothing when absent; a value
// of any length but 32 fails with "The key in the keyring can't be read.
// Enter your recovery words."; keyring failures pass through.
store::Result<std::optional<Secret>> read_key(std::string_view service, bool next);
// Writes the key's 32 bytes, or deletes the item for nothing.
store::Status write_key(std::string_view service, bool next, const Secret* key);

// One run of the sync engine, then once per process run (after its first
// success) the account key is put beside the shared data where this device
// keeps it there. The round succeeds even when that upkeep fails; a failed
// upkeep is tried again after the next successful round.
store::Result<corvane::sync::RoundReport> run_and_keep(store::Store& store, corvane::sync::Carrier& carrier,
                                                       const corvane::sync::SyncStatus& status, AccountKey key);

// One round's key choice: `key` (missing: "The key is missing from this
// computer's keyring. Enter your recovery words."), then, when that fails
// while `key-next` waits, `key-next`, promoted to `key` when it works. A
// round that works with `key` deletes a stale `key-next`. When both fail,
// the error is the first run's.
store::Result<corvane::sync::RoundReport> run_with_keys(std::string_view service, store::Store& store,
                                                        corvane::sync::Carrier& carrier,
                                                        const corvane::sync::SyncStatus& status);

// Stores a refreshed Google token (the Google carrier's token saver). A
// failure is written to standard error and otherwise ignored: the carrier
// goes on with the token it holds.
void keep_token(std::string_view token);

// Clears the once-per-run upkeep flag (tests).
void reset_upkeep_for_testing();

}  // namespace app::sync
