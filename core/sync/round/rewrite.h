// Rewriting the place: everything this device knows packed afresh as one
// full snapshot under a key, written to a place and read back, and only
// then adopted in one transaction. A new account key at the same place
// (the reset) and another place (the switch) share it.
//
// Until the adopting transaction commits, the key, proof, kind and place
// in use stay as they were, so an interruption at any point leaves a
// device that still syncs with what it had, and what the rewrite wrote is
// named for cleaning up.
//
// Everything runs on the thread that owns the store connection; carrier
// calls are never made inside a transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/keys.h"
#include "core/sync/round/round.h"

namespace corvane::sync {

// The highest file number of each device the listing names.
using Tops = std::map<std::string, std::int64_t, std::less<>>;
Tops tops_of(std::span<const std::string> listing);

// Refuses a rewrite while this device does not know everything: sync off,
// the first import not done, files of other devices still awaited, or
// (with tops) a device whose files at the place lie beyond what was read
// here; devices in `stuck` do not count.
store::Status check_caught_up(store::Connection& db, const Tops* tops);

// What a rewrite is for: a reset writes the new manifest after the files
// and names what it wrote (and the old files) for cleaning up; a switch
// records the new kind and place.
struct RewriteFor {
  bool reset = false;
  std::vector<std::string> retired;    // reset: the new manifest's retired proofs
  std::vector<std::string> old_files;  // reset: deleted once the new key is adopted
  std::string kind, place;             // switch
};

// What the adopting transaction takes over.
struct Rewritten {
  std::string device;
  std::optional<std::int64_t> last;  // number of the last file written
  std::string digest;                // of its sealed bytes
  std::string heads;                 // the document's heads as packed
  std::vector<std::string> litter;   // reset: the old files
  std::optional<std::string> kind, place;
};

// Captures, publishes, packs the whole document under `keys` as a new
// device, writes and reads back each file (one at a time), writes the
// manifest of a reset, and adopts it all.
store::Status rewrite(store::Connection& db, DocCache& cache, Carrier& carrier, const crypt::Keys& keys,
                      const RewriteFor& what);

// One transaction: the rewrite's device, files, key, proof and place
// become the ones in use.
store::Status adopt_rewrite(store::Connection& db, const Rewritten& done, const crypt::Keys& keys);

// Test seam: called after each step of a rewrite with the step's name
// ("pack", "litter", "file", "manifest", "adopt"); a failure it returns
// stops the rewrite there, as an interruption would.
using RewriteHook = store::Status (*)(std::string_view step);
void set_rewrite_hook_for_testing(RewriteHook hook);

}  // namespace corvane::sync
