// The outgoing half of a round, and the tidying of this device's files that
// a newer full snapshot made obsolete.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/own_files.h"
#include "core/sync/state/publish.h"
#include "core/sync/state/records.h"
#include "core/sync/round/round.h"
#include "core/sync/state/state.h"

namespace corvane::sync {
namespace {

using state::kv_get;
using state::kv_int;

// A file goes out at least weekly, even with nothing new in it.
constexpr std::int64_t kWeek = 604800;
// A full snapshot at the latest after this many files since the last one.
constexpr std::int64_t kSnapshotEvery = 64;

store::Result<std::int64_t> int_or_zero(store::Connection& db, std::string_view key) {
  auto n = kv_int(db, key);
  if (!n) return n.error();
  return n->value_or(0);
}

// Whether the heads differ from those packed last, element by element.
store::Result<bool> heads_moved(store::Connection& db, doc::Doc& document) {
  auto sent = kv_get(db, kv::kSent);
  if (!sent) return sent.error();
  const std::vector<doc::Hash> before = doc::parse_heads(sent->value_or(""));
  const std::vector<doc::Hash> now = doc::heads(document);
  return !std::equal(now.begin(), now.end(), before.begin(), before.end());
}

// Inside the packing transaction: publish and capture what is left, then
// pack when anything calls for a file and nothing is still queued.
store::Status pack_if_wanted(store::Connection& db, const crypt::Keys& keys, doc::Doc& document) {
  if (auto s = state::capture(db); !s) return s;
  if (auto s = state::finish_focus(db); !s) return s;
  for (;;) {
    auto more = state::publish(db, document, 5000);
    if (!more) return more.error();
    if (!*more) break;
  }
  auto pending = db.query_int("SELECT count(*) FROM sync_out");
  if (!pending) return pending.error();
  auto need_snap = kv_get(db, kv::kNeedSnap);
  if (!need_snap) return need_snap.error();
  auto n = int_or_zero(db, kv::kN);
  if (!n) return n.error();
  auto snap_last = int_or_zero(db, kv::kSnapLast);
  if (!snap_last) return snap_last.error();
  // Checked: another device's claims never reach these, but a damaged
  // value may hold anything.
  std::int64_t since = 0;
  const bool overflow = __builtin_sub_overflow(*n, *snap_last, &since);
  const bool snapshot = need_snap->has_value() || overflow || since >= kSnapshotEvery;
  auto moved = heads_moved(db, document);
  if (!moved) return moved.error();
  bool wanted = *moved || snapshot;
  if (!wanted) {
    auto marks = db.query_int("SELECT count(*) FROM sync_device WHERE snap = 1");
    if (!marks) return marks.error();
    auto sent_at = int_or_zero(db, kv::kSentAt);
    if (!sent_at) return sent_at.error();
    std::int64_t age = 0;
    wanted = marks->value_or(0) > 0 || __builtin_sub_overflow(store::now(), *sent_at, &age) || age > kWeek;
  }
  if (!wanted || pending->value_or(0) != 0) return {};
  return pack(db, keys, document, snapshot);
}

}  // namespace

store::Result<std::int64_t> send(store::Connection& db, DocCache& cache, Carrier& carrier, const crypt::Keys& keys,
                                 std::span<const std::string> listing, const DeviceMap& devices) {
  auto document = publish_all(db, cache);
  if (!document) return document.error();
  {
    // The numbers pack hands out must survive a power cut before any of
    // them can reach the place.
    DurableScope durable(db);
    if (auto s = immediate(db, [&]() { return pack_if_wanted(db, keys, *document); }); !s) return s.error();
  }
  if (auto s = keep_document(db, cache, std::move(*document)); !s) return s.error();
  auto uploaded = upload(db, carrier, keys, listing);
  if (!uploaded) return uploaded.error();
  if (uploaded->conflict) {
    if (auto s = fork(db); !s) return s.error();
    return 0;
  }
  if (auto s = drop_old_files(db, carrier, keys, devices); !s) return s.error();
  return uploaded->written;
}

store::Status drop_old_files(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                             const DeviceMap& devices) {
  auto snap_first = int_or_zero(db, kv::kSnapFirst);
  if (!snap_first) return snap_first.error();
  auto snap_last = int_or_zero(db, kv::kSnapLast);
  if (!snap_last) return snap_last.error();
  auto device = kv_get(db, kv::kDevice);
  if (!device) return device.error();
  const std::string own = device->value_or("");
  std::vector<std::int64_t> old;
  if (auto it = devices.find(own); it != devices.end())
    for (std::int64_t n : it->second)
      if (n < *snap_first) old.push_back(n);
  if (old.empty()) return {};
  auto unwritten = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_out WHERE n <= ?1)", *snap_last);
  if (!unwritten) return unwritten.error();
  if (unwritten->value_or(0)) return {};
  auto behind = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM sync_device d WHERE ack < ?2 AND " + std::string(kv::kLiveDevice) + ")", own,
      *snap_last);
  if (!behind) return behind.error();
  if (behind->value_or(0)) return {};
  if (*snap_first <= *snap_last) {
    // A snapshot spans at most kMaxSnapshotFiles; bounds beyond that are
    // not a snapshot this device packed, and nothing goes on their word.
    std::int64_t span = 0;
    if (__builtin_sub_overflow(*snap_last, *snap_first, &span) || span >= kMaxSnapshotFiles) return {};
    for (std::int64_t n = *snap_first;; ++n) {
      auto check = check_file(carrier, keys, file_name(own, n), std::nullopt);
      if (!check) return check.error();
      if (*check != FileCheck::Expected) return {};
      if (n == *snap_last) break;
    }
  }
  for (std::int64_t n : old)
    if (auto s = carrier.remove(file_name(own, n)); !s) return s;
  return {};
}

}  // namespace corvane::sync
