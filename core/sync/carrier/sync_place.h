// What lies at the sync place besides the devices' files, and the local
// record of keys given up.
//
// One sync is one account key and one place. The manifest ("manifest.cvn")
// is sealed with the key's manifest subkey, so a device that opens it knows
// the place is still the sync of its key; after its 70 sealed bytes it
// lists, 32 raw bytes each, the proofs of keys given up (retired) there. A
// key's proof is the hexadecimal text of its retired subkey: it names the
// key without revealing it, and only holders of the key can know it, so a
// manifest that lists a key's proof can only come from someone who held
// that key. A retired key is refused on this device for ever.
//
// "account.key" may hold the account key in plain text, so that the
// owner's other devices can join without typing the recovery key. Whoever
// can read the place (the cloud provider, anyone it is shared with) can
// then open every file, so the key is written there only when the user
// asked for it on this device (`key_at_place`).
//
// Everything runs on the caller's thread with the caller's connection,
// inside the caller's transaction where it holds one; nothing takes locks
// of its own. Every failure is a store::Error; carrier failures other than
// the unusable-file error, and database failures, pass unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/keys.h"
#include "core/sync/keys/secret.h"

namespace corvane::sync {

using AccountKey = std::span<const std::uint8_t, crypt::kAccountKeySize>;

// ---- The place (place.cpp) ----

// Whether the place holds a sync: a manifest or a device file ("account.key"
// alone is none).
store::Result<bool> exists(Carrier& carrier);

// Whether the sync at the place (by its listing) is one nobody can read:
// no device's file is there, and the manifest is unusable, too short to be
// sealed, not a sealed file at all, of a format older than any written, or
// sealed under `earlier` (the key this device used before, when known) and
// still not opening with it. A manifest that may be another key's, or a
// newer Corvane's, and a manifest still on its way, are readable: a sync
// may be there. A new sync may be started over an unreadable one.
store::Result<bool> unreadable_sync(Carrier& carrier, std::span<const std::string> listing,
                                    const crypt::Keys* earlier);

// Whether the place holds devices' files beside a manifest that cannot be
// any key's (unusable, too short to be sealed, not a sealed file, or of a
// format older than any written). Joining may write a new manifest there
// once the user agreed and the key opens the devices' files.
store::Result<bool> broken_manifest(Carrier& carrier, std::span<const std::string> listing);

// The account key kept at the place, or nothing: when the listing does not
// name "account.key" (then it is not fetched), when it cannot be used or is
// not there yet, or when it holds no good key.
store::Result<std::optional<crypt::Secret>> account_key(Carrier& carrier);

// The key in a content of "account.key": 64 hexadecimal digits (either
// case), white space around them allowed; nothing otherwise.
std::optional<crypt::Secret> read_account_key(std::span<const std::uint8_t> content);

// Brings "account.key" in line with the key in use. Opted in on this
// device: writes the key unless the place holds it already. Not opted in:
// writes nothing, and deletes a file that holds a key retired here (a file
// holding any other key belongs to a device that opted in, and stays).
store::Status keep_account_key(store::Connection& db, Carrier& carrier, AccountKey key);

// Whether the user asked on this device for the key to be kept at the place
// (`key_at_place` = "1"; absent by default, kept when sync is turned off).
store::Result<bool> key_at_place(store::Connection& db);
// Stores the choice in its own transaction.
store::Status set_key_at_place(store::Connection& db, bool on);
// Stores the choice and brings the place in line at once: turned on, the
// key in use is written there; turned off, a file holding the key in use is
// deleted first (a failure leaves the choice as it was).
store::Status set_key_at_place(store::Connection& db, bool on, Carrier& carrier, AccountKey key_in_use);

// ---- The manifest and retired keys (place_keys.cpp) ----

// The retired proofs a manifest carries: from byte 70, each whole 32-byte
// piece as 64 lower-case hexadecimal digits, at most 256; a shorter
// manifest carries none and bytes after the last whole piece are ignored.
std::vector<std::string> manifest_proofs(std::span<const std::uint8_t> manifest);

// Whether the key's proof is among the keys retired here (`retired`).
store::Result<bool> is_retired(store::Connection& db, const crypt::Keys& keys);
// Adds a proof to `retired` unless it is there, storing the list either way.
store::Status retire_proof(store::Connection& db, std::string_view proof);
// Gives up the key in use: its proof into `retired`, its key id text into
// `retired_ids`.
store::Status retire_key(store::Connection& db);
// The retired proofs a new manifest sealed with `keys` carries: `retired`,
// then `extra`, without the key's own proof and without repeats, at most
// 256. Stores nothing.
store::Result<std::vector<std::string>> retired_list(store::Connection& db, const crypt::Keys& keys,
                                                     std::span<const std::string> extra);
// The retired proofs of the place's manifest when it is sealed with a key
// retired here; nothing otherwise.
store::Result<std::optional<std::vector<std::string>>> carried_retired(store::Connection& db, Carrier& carrier);

// Writes the manifest and reads it back: whatever is there afterwards must
// open with the key.
store::Status write_manifest(Carrier& carrier, const crypt::Keys& keys, std::span<const std::string> retired);
// Succeeds when the manifest's sealed part opens with the key; otherwise
// the message says why (newer, another key, damaged).
store::Status open_manifest(const crypt::Keys& keys, std::span<const std::uint8_t> manifest);
// Is the place still the sync of this key? `expected` says whether the
// caller knows the manifest should be there. Retired proofs of the
// manifest that name this key or the key in use are recorded before the
// answer, so a refusal holds even after the manifest is gone.
store::Status check_manifest(store::Connection& db, Carrier& carrier, const crypt::Keys& keys, bool expected);
// Joining a place whose manifest is gone: every device with files must have
// one that opens with the key (a device whose files are all damaged is
// skipped). `names` is the place's listing.
store::Status check_files(Carrier& carrier, const crypt::Keys& keys, std::span<const std::string> names);

}  // namespace corvane::sync
