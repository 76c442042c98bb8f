// The transactions of a round: each takes what the round read, merged or
// decided into the database in one short immediate transaction.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/state/device.h"
#include "core/sync/join/import.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/state/merge_regs.h"
#include "core/sync/state/publish.h"
#include "core/sync/state/records.h"
#include "core/sync/round/round.h"
#include "core/sync/state/state.h"
#include "core/sync/carrier/sync_place.h"
#include "core/sync/state/take_in.h"
#include "core/base/utf8.h"

namespace corvane::sync {
namespace {

using state::kv_get;
using state::kv_int;
using state::kv_set;

std::atomic<bool> g_pauses{true};
// Every pause taken (or, with pauses turned off, that would have been
// taken), for the benchmarks' figures.
std::atomic<std::int64_t> g_paused_ms{0};

// Work a thread may do in short transactions back to back before it
// pauses: as long as one import slice holds the write lock, so another
// program waits no longer between two pauses than it does for a slice.
constexpr auto kWorkBetweenPauses = std::chrono::milliseconds(100);
// When this thread's last pause ended; never at first.
thread_local std::optional<std::chrono::steady_clock::time_point> t_paused;

std::int64_t plus_one(std::int64_t n) { return n < std::numeric_limits<std::int64_t>::max() ? n + 1 : n; }

store::Status set_int(store::Connection& db, std::string_view key, std::int64_t n) {
  return kv_set(db, key, std::to_string(n));
}

store::Result<bool> exists(store::Connection& db, std::string_view sql) {
  auto n = db.query_int(sql);
  if (!n) return n.error();
  return n->value_or(0) != 0;
}

}  // namespace

void set_pauses_for_testing(bool on) { g_pauses.store(on); }

void pause_ms(int ms) {
  // Transactions of a few milliseconds each, every one followed by a
  // pause, would spend most of a long job (the first import, a join's
  // thousands of days) asleep: the pause comes once 100 ms have passed
  // since the last one.
  if (t_paused && std::chrono::steady_clock::now() - *t_paused < kWorkBetweenPauses) return;
  g_paused_ms.fetch_add(ms);
  if (g_pauses.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  t_paused = std::chrono::steady_clock::now();
}

std::int64_t paused_ms() { return g_paused_ms.load(); }

DeviceMap device_map(std::span<const std::string> listing) {
  DeviceMap map;
  for (const std::string& name : listing) {
    auto file = parse_device_file(name);
    if (file) map[file->device].push_back(file->n);
  }
  for (auto& [id, numbers] : map) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  }
  return map;
}

store::Status merge_batch(store::Connection& db, std::span<const state::Reg> batch) {
  return immediate(db, [&]() { return state::merge(db, batch); });
}

store::Status apply_round(store::Connection& db, bool not_imported, std::span<const state::Reg> winners,
                          doc::Doc& document) {
  return immediate(db, [&]() -> store::Status {
    if (auto s = state::capture(db); !s) return s;
    auto dirty = exists(db, "SELECT EXISTS(SELECT 1 FROM sync_dirty)");
    if (!dirty) return dirty.error();
    auto won = exists(db, "SELECT EXISTS(SELECT 1 FROM sync_won)");
    if (!won) return won.error();
    if (!winners.empty() || *won || not_imported || *dirty)
      if (auto s = state::take_in(db, winners); !s) return s;
    return kv_set(db, kv::kShown, doc::text_of_heads(doc::heads(document)));
  });
}

store::Status apply_later(store::Connection& db) {
  return immediate(db, [&]() -> store::Status {
    if (auto s = state::capture(db); !s) return s;
    return state::take_in(db, {});
  });
}

store::Status settle_focus(store::Connection& db) {
  return immediate(db, [&]() { return state::finish_focus(db); });
}

store::Status fork(store::Connection& db) {
  return immediate(db, [&]() { return state::fork_device(db); });
}

store::Result<std::int64_t> later_count(store::Connection& db) {
  return immediate(db, [&]() -> store::Result<std::int64_t> {
    auto n = db.query_int("SELECT count(DISTINCT id) FROM sync_dirty WHERE kind = 'later'");
    if (!n) return n.error();
    return n->value_or(0);
  });
}

namespace {

store::Status store_devices(store::Connection& db, const std::vector<DeviceRow>& rows) {
  for (const DeviceRow& row : rows) {
    if (auto s = db.run(
            "INSERT INTO sync_device(id, name, seen, pos, ack, snap) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
            " ON CONFLICT(id) DO UPDATE SET name = excluded.name, seen = excluded.seen, pos = excluded.pos,"
            " ack = excluded.ack, snap = max(snap, excluded.snap)",
            row.id, row.name, row.seen, row.pos, row.ack, row.snap);
        !s)
      return s;
  }
  return {};
}

store::Status stash(store::Connection& db, const std::vector<Bytes>& payloads) {
  for (const Bytes& bytes : payloads) {
    auto q = db.prepare("INSERT INTO sync_stash(bytes) VALUES(?1)");
    if (!q) return q.error();
    // An empty payload still makes a row: NOT NULL wants a blob, not NULL.
    static const std::uint8_t kNothing = 0;
    q->bind_blob(1, bytes.empty() ? &kNothing : bytes.data(), bytes.size());
    if (auto s = q->run(); !s) return s;
  }
  return {};
}

store::Status keep_gain(store::Connection& db, doc::Doc& document, std::span<const doc::Hash> before) {
  const std::vector<doc::Hash> now = doc::heads(document);
  if (std::equal(now.begin(), now.end(), before.begin(), before.end())) return {};
  if (!before.empty()) {
    auto gain = doc::save_since(document, before);
    if (!gain) return gain.error();
    return doc::append(db, *gain);
  }
  return doc::replace(db, document);
}

}  // namespace

store::Result<std::int64_t> keep_received(store::Connection& db, Received& received, bool stop,
                                          doc::Doc& document, std::span<const doc::Hash> heads_before) {
  // A joining computer's payloads are the whole place, and the gain saved
  // below is as large again.
  if (!stop) std::vector<Bytes>().swap(received.payloads);
  return immediate(db, [&]() -> store::Result<std::int64_t> {
    if (auto s = kv_set_list(db, kv::kUnread, received.unread); !s) return s.error();
    if (auto s = kv_set_list(db, kv::kStuck, received.stuck); !s) return s.error();
    nlohmann::ordered_json claims = nlohmann::ordered_json::object();
    for (const auto& [id, n] : received.claims) claims[id] = n;  // std::map: ascending keys
    if (auto s = kv_set(db, kv::kClaims, claims.dump()); !s) return s.error();
    // The turn only moves the order devices are read in; past the top it
    // starts again at 0 rather than going negative.
    const std::int64_t turn =
        received.turn >= 0 && received.turn < std::numeric_limits<std::int64_t>::max() ? received.turn + 1 : 0;
    if (auto s = set_int(db, kv::kTurn, turn); !s) return s.error();
    if (auto s = set_int(db, kv::kWaitingIn, received.waiting); !s) return s.error();
    auto stored_gaps = kv_int(db, kv::kGaps);
    if (!stored_gaps) return stored_gaps.error();
    const std::int64_t gaps = received.gap_notice ? plus_one(std::max<std::int64_t>(0, stored_gaps->value_or(0))) : 0;
    if (auto s = set_int(db, kv::kGaps, gaps); !s) return s.error();
    if (auto s = store_devices(db, received.devices); !s) return s.error();
    if (stop) {
      if (auto s = stash(db, received.payloads); !s) return s.error();
      return gaps;
    }
    if (auto s = keep_gain(db, document, heads_before); !s) return s.error();
    if (doc::incomplete(document)) {
      if (auto s = stash(db, received.stash); !s) return s.error();
    } else if (auto s = db.exec("DELETE FROM sync_stash"); !s) {
      return s.error();
    }
    return gaps;
  });
}

store::Status adopt_key(store::Connection& db, bool changed, const crypt::Keys& keys) {
  return immediate(db, [&]() -> store::Status {
    if (changed) {
      auto litter = kv_words(db, kv::kLitter);
      if (!litter) return litter.error();
      auto before = kv_get(db, kv::kDevice);
      if (!before) return before.error();
      if (auto id = state::new_device(db); !id) return id.error();
      if (auto s = db.exec("DELETE FROM sync_device"); !s) return s;
      if (auto s = state::want_snapshot(db, before->value_or("")); !s) return s;
      if (auto s = retire_key(db); !s) return s;
      if (auto s = kv_set(db, kv::kKey, crypt::key_id_text(keys)); !s) return s;
      for (std::string_view key :
           {kv::kClaims, kv::kUnread, kv::kStuck, kv::kGaps, kv::kLitter, kv::kVerify, kv::kTurn, kv::kForeign})
        if (auto s = kv_set(db, key, std::nullopt); !s) return s;
      // A reset cut off after its manifest is finished here, under its new
      // key: what it wrote and the old files it named are still to go (the
      // old ones sealed with a key given up, which nobody joining again
      // could open).
      auto next = kv_words(db, kv::kLitterNext);
      if (!next) return next.error();
      if (!next->empty() && next->front() == crypt::key_id_text(keys)) {
        litter->insert(litter->end(), next->begin() + 1, next->end());
        if (auto s = kv_set_list(db, kv::kLitter, *litter); !s) return s;
      }
      if (auto s = kv_set(db, kv::kLitterNext, std::nullopt); !s) return s;
    }
    return kv_set(db, kv::kProof, crypt::proof_text(keys));
  });
}

store::Status import_all(store::Connection& db) {
  for (;;) {
    auto done = state::import_slice(db, false, std::chrono::milliseconds(100));
    if (!done) return done.error();
    if (*done) return {};
    pause_ms(120);
  }
}

store::Status create_step(store::Connection& db) {
  auto create = kv_get(db, kv::kCreate);
  if (!create) return create.error();
  if (!*create) return {};
  if (auto s = import_all(db); !s) return s;
  return immediate(db, [&]() -> store::Status {
    if (auto s = state::ensure_imported(db, false); !s) return s;
    return kv_set(db, kv::kCreate, std::nullopt);
  });
}

store::Result<doc::Doc> publish_all(store::Connection& db, DocCache& cache) {
  auto stamp = kv_get(db, kv::kDoc);
  if (!stamp) return stamp.error();
  std::optional<doc::Doc> document = std::move(cache.document);
  cache.document.reset();
  if (!document || cache.stamp != stamp->value_or("")) {
    auto loaded = doc::load(db);
    if (!loaded) return loaded.error();
    document = std::move(*loaded);
  }
  for (bool first = true;; first = false) {
    auto more = immediate(db, [&]() { return state::publish(db, *document, 5000); });
    if (!more) return more.error();
    // Publishing years of registers (turning sync on) makes a change of
    // each batch; kept plain, their bodies would be the round's largest
    // holding by far while the document is saved and sealed after them.
    // A round of a few changes is done in one batch and packs nothing.
    if (*more || !first) doc::pack(*document);
    if (!*more) return std::move(*document);
    pause_ms(120);
  }
}

store::Status keep_document(store::Connection& db, DocCache& cache, doc::Doc document) {
  cache.document.reset();
  if (doc::incomplete(document)) return {};
  // The document stays loaded in the cache: loading it again checks the
  // hash of every change it holds, which on years of registers costs far
  // more than the round's own work. Its stored form and a full save of it
  // are the same bytes either way.
  auto stamp = kv_get(db, kv::kDoc);
  if (!stamp) return stamp.error();
  auto rows = db.query_int("SELECT count(*) FROM sync_doc");
  if (!rows) return rows.error();
  if (rows->value_or(0) > doc::kCompactAfter) {
    // The save is made before the transaction, and goes to the row from
    // the parts' own bytes.
    const doc::WholeSave whole = doc::save_whole(document);
    auto s = immediate(db, [&]() -> store::Status {
      auto now = kv_get(db, kv::kDoc);
      if (!now) return now.error();
      if (*now != *stamp) return {};  // another writer came first: its rows stay
      return doc::replace(db, whole);
    });
    if (!s) return s;
  }
  auto after = kv_get(db, kv::kDoc);
  if (!after) return after.error();
  cache.stamp = after->value_or("");
  // Kept loaded, the document needs no stored form beside it: the rows of
  // sync_doc hold it, and a full save gives it back when one is asked for.
  doc::drop_bytes(document);
  cache.document = std::move(document);
  return {};
}

store::Status backup_now(store::Connection& db) {
  const char* name = sqlite3_db_filename(db.raw(), "main");
  if (name && *name && utf8::valid(name)) {
    if (auto made = store::write_backup(name); !made) return made.error();
  }
  return kv_set(db, kv::kBackupAt, std::to_string(store::now_ms() / 1000));
}

}  // namespace corvane::sync
