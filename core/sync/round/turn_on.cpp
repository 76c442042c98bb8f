// Turning sync on: checking the place against the account key, then one
// transaction that connects this device to it.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/base/l10n.h"
#include "core/sync/keys/sealed.h"
#include "core/sync/state/device.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/round.h"
#include "core/sync/state/state.h"
#include "core/sync/carrier/sync_place.h"

namespace corvane::sync {
namespace {

using state::kv_get;
using state::kv_set;

bool names(std::span<const std::string> listing, std::string_view name) {
  return std::find(listing.begin(), listing.end(), name) != listing.end();
}

bool holds_sync(std::span<const std::string> listing) {
  return names(listing, kManifestFile) ||
         std::any_of(listing.begin(), listing.end(), [](const std::string& n) { return parse_device_file(n); });
}

// Whether the manifest there is damaged beyond any key's reading, or
// sealed under this key and damaged since, while devices' files lie beside
// it: a manifest that may be another key's, or a newer Corvane's, is not.
store::Result<bool> manifest_damaged(Carrier& carrier, const crypt::Keys& keys, std::span<const std::string> listing) {
  auto broken = broken_manifest(carrier, listing);
  if (!broken || *broken) return broken;
  if (!std::any_of(listing.begin(), listing.end(), [](const std::string& n) { return parse_device_file(n); }))
    return false;
  auto got = fetch(carrier, kManifestFile);
  if (!got) return got.error();
  if (got->state != Fetched::State::Bytes) return false;
  const Bytes& bytes = got->bytes;
  if (!std::equal(keys.key_id.begin(), keys.key_id.end(), bytes.begin() + 4)) return false;
  auto opened = crypt::open_sealed(keys, kManifestFile, bytes);  // a Secret, wiped as it goes
  return !opened && opened.error() == crypt::Bad::Damaged;
}

// Whether some device's file at the place opens with the key: the proof
// that the sync there is this key's when its manifest can tell nothing.
store::Result<bool> a_file_opens(Carrier& carrier, const crypt::Keys& keys, std::span<const std::string> listing) {
  for (const std::string& name : listing) {
    if (!parse_device_file(name)) continue;
    auto got = fetch(carrier, name);
    if (!got) return got.error();
    if (got->state != Fetched::State::Bytes) continue;
    if (crypt::open_sealed(keys, name, got->bytes)) return true;
  }
  return false;
}

// The manifest check of joining. A damaged manifest beside devices' files
// is replaced only when the user agreed and the key opens those files (so
// the sync there is this key's, and nothing at the place or here is lost);
// it then carries no proofs, as the damaged one can no longer be read.
store::Result<std::optional<std::vector<std::string>>> checked_manifest(store::Connection& db, Carrier& carrier,
                                                                        const crypt::Keys& keys,
                                                                        std::span<const std::string> listing,
                                                                        bool repair) {
  using Answer = std::optional<std::vector<std::string>>;
  auto checked = check_manifest(db, carrier, keys, true);
  if (checked) return Answer();
  auto damaged = manifest_damaged(carrier, keys, listing);
  if (!damaged) return damaged.error();
  if (!*damaged) return checked.error();
  if (auto s = check_files(carrier, keys, listing); !s) return s.error();
  auto opens = a_file_opens(carrier, keys, listing);
  if (!opens) return opens.error();
  if (!*opens) return checked.error();
  if (!repair) return store::Error::message(l10n::fill(kRepairable));
  return Answer(std::vector<std::string>());
}

// What joining must write: nothing, or a manifest carrying these proofs.
store::Result<std::optional<std::vector<std::string>>> check_to_join(store::Connection& db, Carrier& carrier,
                                                                      const crypt::Keys& keys,
                                                                      std::span<const std::string> listing,
                                                                      bool repair) {
  using Answer = std::optional<std::vector<std::string>>;
  if (!holds_sync(listing)) return store::Error::message(l10n::fill("There is no Corvane sync in this place yet."));
  // The place's manifest was sealed with a key given up here: it is
  // rewritten under the key in use, carrying what it listed.
  auto carried = carried_retired(db, carrier);
  if (!carried) return carried.error();
  if (*carried) return Answer(std::move(**carried));
  if (names(listing, kManifestFile)) return checked_manifest(db, carrier, keys, listing, repair);
  // A listing may lag behind the place; the manifest is asked for by name.
  auto manifest = fetch(carrier, kManifestFile);
  if (!manifest) return manifest.error();
  if (manifest->state == Fetched::State::Missing) {
    if (auto s = check_files(carrier, keys, listing); !s) return s.error();
    return Answer(std::vector<std::string>());
  }
  return checked_manifest(db, carrier, keys, listing, repair);
}

}  // namespace

store::Status connect(store::Connection& db, Carrier& carrier, std::string_view kind, std::string_view place,
                      std::string_view name, const crypt::Keys& keys, bool create, const OverUnreadable& over) {
  auto on = kv_get(db, kv::kOn);
  if (!on) return on.error();
  if (*on) return store::Error::message(l10n::fill("Sync is already on."));
  auto retired = is_retired(db, keys);
  if (!retired) return retired.error();
  if (*retired)
    return store::Error::message(
        l10n::fill("The synced data belongs to another recovery key. If sync was reset on another device, join "
                   "again with the new one."));
  auto listing = carrier.list();
  if (!listing) return listing.error();
  std::optional<std::vector<std::string>> manifest;  // the proofs a new manifest carries
  if (create) {
    if (holds_sync(*listing)) {
      auto unreadable = unreadable_sync(carrier, *listing, over.earlier);
      if (!unreadable) return unreadable.error();
      if (!*unreadable)
        return store::Error::message(
            l10n::fill("This place already holds a Corvane sync. Join it with its recovery key."));
      if (!over.confirmed)
        return store::Error::message(l10n::fill(
            "The Corvane sync in this place can't be read: its manifest is damaged. Start a new sync over it "
            "only if you are sure."));
    }
    manifest.emplace();
  } else {
    auto join = check_to_join(db, carrier, keys, *listing, over.confirmed);
    if (!join) return join.error();
    manifest = std::move(*join);
  }
  if (auto s = backup_now(db); !s) return s;
  if (manifest) {
    auto proofs = retired_list(db, keys, *manifest);
    if (!proofs) return proofs.error();
    if (auto s = write_manifest(carrier, keys, *proofs); !s) return s;
  }
  if (auto s = turn_on(db, name, kind, place, keys, create); !s) return s;
  return create_step(db);
}

store::Status turn_on(store::Connection& db, std::string_view name, std::string_view kind, std::string_view place,
                      const crypt::Keys& keys, bool create) {
  return immediate(db, [&]() -> store::Status {
    auto before = kv_get(db, kv::kDevice);
    if (!before) return before.error();
    if (auto s = state::clear(db); !s) return s;
    if (auto s = db.exec("DELETE FROM sync_stash"); !s) return s;
    for (std::string_view key : {kv::kClaims, kv::kUnread, kv::kStuck, kv::kGaps, kv::kLitter, kv::kVerify,
                                 kv::kTurn, kv::kWaitingIn, kv::kForeign, kv::kLitterNext})
      if (auto s = kv_set(db, key, std::nullopt); !s) return s;
    // Edits made so far belong to the id they were made under.
    if (auto s = state::capture(db); !s) return s;
    if (auto id = state::new_device(db); !id) return id.error();
    if (*before)
      if (auto s = state::want_snapshot(db, **before); !s) return s;
    if (auto s = kv_set(db, kv::kName, first_chars(name, kMaxDeviceName)); !s) return s;
    if (auto s = kv_set(db, kv::kOn, "1"); !s) return s;
    if (auto s = kv_set(db, kv::kKind, kind); !s) return s;
    if (auto s = kv_set(db, kv::kPlace, place); !s) return s;
    if (auto s = kv_set(db, kv::kKey, crypt::key_id_text(keys)); !s) return s;
    if (auto s = kv_set(db, kv::kProof, crypt::proof_text(keys)); !s) return s;
    if (auto s = kv_set(db, kv::kImport, std::nullopt); !s) return s;
    return kv_set(db, kv::kCreate, create ? std::optional<std::string_view>("1") : std::nullopt);
  });
}

}  // namespace corvane::sync
