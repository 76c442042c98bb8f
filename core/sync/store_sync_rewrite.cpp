// Replacing the key, moving the sync, forgetting a device and deleting the
// cloud copy: the store's doors to core/sync/round/rewrite.h.
#include <algorithm>
#include <memory>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/state/device.h"
#include "core/sync/keys/keys_in_use.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/own_files.h"
#include "core/sync/state/publish.h"
#include "core/sync/round/receive.h"
#include "core/sync/state/reg.h"
#include "core/sync/round/rewrite.h"
#include "core/sync/round/sync_lock.h"
#include "core/sync/carrier/sync_place.h"

namespace store {
namespace {

namespace sync = corvane::sync;
using sync::state::kv_get;

using sync::crypt::KeysInUse;

Error other_key() {
  return Error::message(l10n::fill(
      "The synced data belongs to another recovery key. If sync was reset on another device, join again with the "
      "new one."));
}

bool among(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The files a reset deletes once the new key is adopted: this device's up
// to its counter, and other known devices' up to what was read of them.
Result<std::vector<std::string>> old_files(Connection& db, const std::vector<std::string>& listing) {
  auto device = kv_get(db, sync::kv::kDevice);
  if (!device) return device.error();
  auto n = sync::state::kv_int(db, sync::kv::kN);
  if (!n) return n.error();
  std::map<std::string, std::int64_t> pos;
  {
    auto q = db.prepare("SELECT id, pos FROM sync_device");
    if (!q) return q.error();
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      pos[q->text(0)] = q->int64(1);
    }
  }
  std::vector<std::string> out;
  for (const std::string& name : listing) {
    auto f = sync::parse_device_file(name);
    if (!f) continue;
    const bool own = device->has_value() && f->device == **device && f->n <= n->value_or(0);
    const auto it = pos.find(f->device);
    if (own || (it != pos.end() && f->n <= it->second)) out.push_back(name);
  }
  return out;
}

}  // namespace

Status Store::sync_reset(sync::Carrier& carrier, std::span<const std::uint8_t, 32> new_key) {
  auto lock = sync::SyncLock::take(conn_);
  if (!lock) return lock.error();
  sync::DurableScope durable(conn_);
  if (!doc_cache_) doc_cache_ = std::make_shared<sync::DocCache>();
  KeysInUse keys(new_key);
  const sync::crypt::Keys& k = keys.keys;

  auto key = kv_get(conn_, sync::kv::kKey);
  if (!key) return key.error();
  if (*key && **key == sync::crypt::key_id_text(k)) return Error::message(l10n::fill("That is the key in use."));
  auto retired = sync::is_retired(conn_, k);
  if (!retired) return retired.error();
  if (*retired) return other_key();
  auto listing = carrier.list();
  if (!listing) return listing.error();
  const sync::Tops tops = sync::tops_of(*listing);
  if (auto s = sync::check_caught_up(conn_, &tops); !s) return s;

  auto manifest = sync::fetch(carrier, sync::kManifestFile);
  if (!manifest) return manifest.error();
  const std::vector<std::string> given_up = manifest->state == sync::Fetched::State::Bytes
                                                ? sync::manifest_proofs(manifest->bytes)
                                                : std::vector<std::string>();
  auto proof = kv_get(conn_, sync::kv::kProof);
  if (!proof) return proof.error();
  if (*proof && among(given_up, **proof)) {
    // Another device has reset the sync already.
    if (auto s = sync::immediate(conn_, [&]() { return sync::retire_proof(conn_, **proof); }); !s) return s;
    return other_key();
  }
  if (among(given_up, sync::crypt::proof_text(k)))
    return Error::message(l10n::fill("That key was given up before. Make another."));

  auto old = old_files(conn_, *listing);
  if (!old) return old.error();
  std::vector<std::string> extra;
  if (*proof) extra.push_back(**proof);
  extra.insert(extra.end(), given_up.begin(), given_up.end());
  auto list = sync::retired_list(conn_, k, extra);
  if (!list) return list.error();
  sync::RewriteFor what;
  what.reset = true;
  what.retired = std::move(*list);
  what.old_files = *old;
  if (auto s = sync::rewrite(conn_, *doc_cache_, carrier, k, what); !s) {
    doc_cache_->document.reset();
    return s;
  }
  // The new key is in use from here on: the user must keep its words, so
  // the reset succeeds even when an old file cannot be deleted now; those
  // left wait in `litter` for the next round.
  for (const std::string& name : *old)
    if (!carrier.remove(name)) return {};
  (void)sync::immediate(conn_, [&]() { return sync::state::kv_set(conn_, sync::kv::kLitter, std::nullopt); });
  return {};
}

Status Store::sync_switch(sync::Carrier& carrier, std::string_view kind, std::string_view place,
                          std::span<const std::uint8_t, 32> account_key) {
  auto lock = sync::SyncLock::take(conn_);
  if (!lock) return lock.error();
  sync::DurableScope durable(conn_);
  if (!doc_cache_) doc_cache_ = std::make_shared<sync::DocCache>();
  if (auto s = sync::check_caught_up(conn_, nullptr); !s) return s;
  KeysInUse keys(account_key);
  const sync::crypt::Keys& k = keys.keys;
  auto retired = sync::is_retired(conn_, k);
  if (!retired) return retired.error();
  if (*retired) return other_key();
  auto holds = sync::exists(carrier);
  if (!holds) return holds.error();
  std::optional<std::vector<std::string>> carried;
  if (*holds) {
    auto c = sync::carried_retired(conn_, carrier);
    if (!c) return c.error();
    carried = std::move(*c);
  } else {
    carried.emplace();
  }
  if (carried) {
    auto list = sync::retired_list(conn_, k, *carried);
    if (!list) return list.error();
    if (auto s = sync::write_manifest(carrier, k, *list); !s) return s;
  }
  if (auto s = sync::check_manifest(conn_, carrier, k, true); !s) return s;
  sync::RewriteFor what;
  what.kind = std::string(kind);
  what.place = std::string(place);
  auto s = sync::rewrite(conn_, *doc_cache_, carrier, k, what);
  if (!s) doc_cache_->document.reset();
  return s;
}

Status Store::sync_forget(std::string_view device) {
  auto own = kv_get(conn_, sync::kv::kDevice);
  if (!own) return own.error();
  if (*own && **own == device) return Error::message(l10n::fill("That device can't be forgotten."));
  auto unread = sync::kv_words(conn_, sync::kv::kUnread);
  if (!unread) return unread.error();
  return sync::immediate(conn_, [&]() -> Status {
    auto row = conn_.query_int("SELECT seen FROM sync_device WHERE id = ?1", device);
    if (!row) return row.error();
    if (!among(*unread, device) && !*row) return Error::message(l10n::fill("There is no such device."));
    // The mark counts from the device's last sign of life on; a device
    // whose clock ran ahead is marked just after it, unless it ran so far
    // ahead that the mark itself would be set aside as from the future.
    std::int64_t ms = now_ms();
    const std::int64_t seen = row->value_or(0);
    if (seen > ms / 1000) {
      std::int64_t after = 0;
      if (__builtin_add_overflow(seen, 1, &after) || __builtin_mul_overflow(after, 1000, &after) ||
          after > ms + sync::state::kAheadMs)
        return Error::message(l10n::fill("That device's clock is far ahead; it can't be forgotten yet."));
      ms = after;
    }
    if (auto s = sync::state::kv_set(conn_, sync::kv::kNeedSnap, "1"); !s) return s;
    auto w = sync::state::writer(conn_);
    if (!w) return w.error();
    return sync::state::touch_reg(*w, ms, "x", device, "v", true);
  });
}

Status Store::sync_delete_cloud(sync::Carrier& carrier) {
  // The lock is held until sync is off here: a round slipped in between
  // would write this device's files back to the place just emptied.
  auto lock = sync::SyncLock::take(conn_);
  if (!lock) return lock.error();
  auto on = kv_get(conn_, sync::kv::kOn);
  if (!on) return on.error();
  if (!*on) return Error::message(l10n::fill("Sync is off."));
  auto listing = carrier.list();
  if (!listing) return listing.error();
  if (among(*listing, sync::kManifestFile))
    if (auto s = carrier.remove(sync::kManifestFile); !s) return s;
  for (const std::string& name : *listing)
    if (sync::parse_device_file(name) || name == sync::kAccountKeyFile)
      if (auto s = carrier.remove(name); !s) return s;
  if (doc_cache_) doc_cache_->document.reset();
  return sync::immediate(conn_, [&]() { return sync::state::clear(conn_); });
}

}  // namespace store
