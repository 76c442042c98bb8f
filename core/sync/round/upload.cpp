// Writing this device's queued files to the place.
#include <algorithm>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/own_files.h"
#include "core/sync/keys/sealed.h"

namespace corvane::sync {

namespace {

struct Queued {
  std::int64_t n = 0;
  Bytes bytes;
};

store::Result<std::optional<Queued>> lowest_queued(store::Connection& db) {
  auto q = db.prepare("SELECT n, bytes FROM sync_out ORDER BY n LIMIT 1");
  if (!q) return q.error();
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<Queued>();
  return std::optional<Queued>(Queued{q->int64(0), q->blob(1)});
}

// Whether every queued file carries the key set's id in bytes 4 to 11 of
// its seal. A reset cut off after its packing leaves files sealed with the
// new key while the old one is still in use; written, nobody could open
// them, and with one file at the place no check would notice.
store::Result<bool> queue_matches(store::Connection& db, const crypt::Keys& keys) {
  auto q = db.prepare("SELECT count(*) FROM sync_out WHERE length(bytes) < 12 OR substr(bytes, 5, 8) <> ?1");
  if (!q) return q.error();
  q->bind_blob(1, keys.key_id.data(), keys.key_id.size());
  auto row = q->step();
  if (!row) return row.error();
  return *row && q->int64(0) == 0;
}

enum class Step { Write, Skip, Stop, Conflict };

// What to do with queued file `name` given what the place holds there.
store::Result<Step> look(Carrier& carrier, const crypt::Keys& keys, const std::string& name, const Bytes& bytes,
                         std::span<const std::string> listing) {
  auto there = fetch(carrier, name);
  if (!there) return there.error();
  switch (there->state) {
    case Fetched::State::Unusable:
      return Step::Write;
    case Fetched::State::Missing:
      // Listed yet not given: there, but not readable yet; never overwrite
      // what may be another writer's file.
      return std::find(listing.begin(), listing.end(), name) != listing.end() ? Step::Stop : Step::Write;
    case Fetched::State::Bytes:
      break;
  }
  if (there->bytes == bytes) return Step::Skip;
  auto code = check_file(carrier, keys, name, crypt::digest_text(bytes));
  if (!code) return code.error();
  return *code == FileCheck::Other ? Step::Conflict : Step::Write;
}

store::Status record_written(store::Connection& db, std::int64_t n, const Bytes& bytes) {
  const std::string last = std::to_string(n) + ":" + crypt::digest_text(bytes);
  return immediate(db, [&]() -> store::Status {
    if (auto s = db.run("DELETE FROM sync_out WHERE n = ?1", n); !s) return s;
    return state::kv_set(db, kv::kLast, last);
  });
}

}  // namespace

DurableScope::DurableScope(store::Connection& db) : db_(db) {
  auto level = db_.query_int("PRAGMA synchronous");
  if (level && *level) before_ = **level;
  // FULL is 2; EXTRA (3) is stronger still and stays.
  if (before_ < 2) (void)db_.exec("PRAGMA synchronous = FULL");
}

DurableScope::~DurableScope() {
  if (before_ >= 0 && before_ < 2) (void)db_.exec("PRAGMA synchronous = " + std::to_string(before_));
}

store::Result<std::string> restart_outbox(store::Connection& db) {
  auto random = crypt::random_bytes(8);
  if (!random) return random.error();
  const std::string id = crypt::hex(*random);
  if (auto s = state::kv_set(db, kv::kDevice, id); !s) return s.error();
  for (std::string_view key : {kv::kN, kv::kLast, kv::kSnapFirst, kv::kSnapLast, kv::kMissing, kv::kSent}) {
    if (auto s = state::kv_set(db, key, std::nullopt); !s) return s.error();
  }
  if (auto s = state::kv_set(db, kv::kNeedSnap, "1"); !s) return s.error();
  if (auto s = db.run("DELETE FROM sync_out"); !s) return s.error();
  return id;
}

store::Result<Uploaded> upload(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                               std::span<const std::string> listing) {
  DurableScope durable(db);
  Uploaded done;
  auto matches = queue_matches(db, keys);
  if (!matches) return matches.error();
  if (!*matches) {
    auto restarted = immediate(db, [&] { return restart_outbox(db); });
    if (!restarted) return restarted.error();
    return done;
  }
  auto device = state::kv_get(db, kv::kDevice);
  if (!device) return device.error();
  const std::string id = device->value_or("");
  for (;;) {
    auto queued = lowest_queued(db);
    if (!queued) return queued.error();
    if (!*queued) return done;
    const Queued& file = **queued;
    const std::string name = file_name(id, file.n);
    auto step = look(carrier, keys, name, file.bytes, listing);
    if (!step) return step.error();
    if (*step == Step::Stop) return done;
    if (*step == Step::Conflict) {
      done.conflict = true;
      return done;
    }
    if (*step == Step::Write) {
      if (auto s = carrier.put(name, file.bytes); !s) return s.error();
    }
    if (auto s = record_written(db, file.n, file.bytes); !s) return s.error();
    ++done.written;
  }
}

}  // namespace corvane::sync
