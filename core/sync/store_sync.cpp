// The store's doors to the sync engine: each takes the sync lock, marks
// its writes to the place as this process's own, and leaves the work to
// core/sync.
#include <malloc.h>

#include <memory>

#include "core/base/l10n.h"
#include "core/crdt/doc.h"
#include "core/store/store.h"
#include "core/sync/state/device.h"
#include "core/sync/keys/keys_in_use.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/round.h"
#include "core/sync/round/sync_lock.h"

namespace store {
namespace {

namespace sync = corvane::sync;

using sync::crypt::KeysInUse;

}  // namespace

Result<sync::RoundReport> Store::sync_run(sync::Carrier& carrier, std::span<const std::uint8_t, 32> account_key) {
  auto on = sync::state::kv_get(conn_, sync::kv::kOn);
  if (!on) return on.error();
  if (!*on) return Error::message(l10n::fill("Sync is off."));
  auto lock = sync::SyncLock::take(conn_);
  if (!lock) return lock.error();
  if (!doc_cache_) doc_cache_ = std::make_shared<sync::DocCache>();
  Result<sync::RoundReport> report = [&]() {
    KeysInUse keys(account_key);
    return sync::run_round(conn_, *doc_cache_, carrier, keys.keys, notify_);
  }();
  // A round frees far more than it keeps (a load of the document, the
  // files it read and packed, a first import's batches); the allocator
  // keeps freed small blocks for reuse and would hold on to those pages
  // for as long as the process runs. The bodies it unpacked to read are
  // of no use to the next round, which comes seconds later at the soonest.
  corvane::crdt::forget_unpacked();
  malloc_trim(0);
  if (report) return report;
  // A round cut off between taking the document and putting it back leaves
  // no cache; the next one loads it from the database.
  doc_cache_->document.reset();
  const std::string text = report.error().text();
  if (auto kept = conn_.run("INSERT OR REPLACE INTO sync_kv(key, value) VALUES(?1, ?2)", sync::kv::kError, text);
      !kept)
    return kept.error();
  return report;
}

void Store::sync_rest() {
  // The document stays: packed, it holds years of registers in a few tens
  // of megabytes, while loading it again would cost the next round a
  // second or more.
  corvane::crdt::forget_unpacked();
  malloc_trim(0);
}

Status Store::sync_keep_error(std::string_view text) {
  auto on = sync::state::kv_get(conn_, sync::kv::kOn);
  if (!on) return on.error();
  if (!*on) return {};
  return conn_.run("INSERT OR REPLACE INTO sync_kv(key, value) VALUES(?1, ?2)", sync::kv::kError, text);
}

Status Store::sync_on(sync::Carrier& carrier, std::string_view kind, std::string_view place, std::string_view name,
                      std::span<const std::uint8_t, 32> account_key, bool create, bool over_unreadable,
                      std::optional<std::span<const std::uint8_t, 32>> earlier_key) {
  auto lock = sync::SyncLock::take(conn_);
  if (!lock) return lock.error();
  if (doc_cache_) doc_cache_->document.reset();
  KeysInUse keys(account_key);
  std::optional<KeysInUse> earlier;
  if (earlier_key) earlier.emplace(*earlier_key);
  const sync::OverUnreadable over{over_unreadable, earlier ? &earlier->keys : nullptr};
  return sync::connect(conn_, carrier, kind, place, name, keys.keys, create, over);
}

Status Store::sync_off() {
  auto lock = sync::SyncLock::take(conn_);
  if (!lock) return lock.error();
  if (doc_cache_) doc_cache_->document.reset();
  return sync::immediate(conn_, [&]() { return sync::state::clear(conn_); });
}

}  // namespace store
