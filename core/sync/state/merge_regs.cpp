#include "core/sync/state/merge_regs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/dates.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/publish.h"

namespace corvane::sync::state {
namespace {

std::atomic<bool> g_one_by_one{false};

// Whether a purged task's field holds its blank value; fields without a
// blank value (none) are never held back.
std::optional<bool> is_blank(std::string_view field, std::string_view val) {
  if (field == "s" || field == "note" || field == "link") return val == "\"\"";
  if (field == "drop") return is_purged_drop(val);
  if (field == "gone") return val == "true";
  if (field == "place") return val == "null";
  return std::nullopt;
}

// The keys a held-back purge writes again.
bool is_rewritten(std::string_view kind, std::string_view field) {
  return kind == "t" && (field == "drop" || field == "gone" || field == "s");
}

bool is_purge(const Reg& r) { return r.kind == "t" && r.field == "drop" && is_purged_drop(r.val); }

struct Stored {
  std::int64_t ms = 0;
  std::string dev, val;
  bool out = false;
};

// The stored registers of the record a batch's register belongs to, read
// in one statement for all its fields. Nothing is written while the batch
// is read against them, and a batch comes in key order, so the record of
// the last register read is the one asked for next.
class StoredRecord {
 public:
  explicit StoredRecord(store::Connection& db) : db_(db) {}

  store::Result<std::optional<Stored>> field(std::string_view kind, std::string_view uid, std::string_view field) {
    if (g_one_by_one.load()) return one(kind, uid, field);
    if (!loaded_ || kind != kind_ || uid != uid_) {
      auto q = db_.prepare("SELECT field, ms, dev, val, out FROM sync_reg WHERE uid = ?2 AND kind = ?1");
      if (!q) return q.error();
      q->bind_all(kind, uid);
      fields_.clear();
      for (;;) {
        auto row = q->step();
        if (!row) return row.error();
        if (!*row) break;
        fields_.emplace(q->text(0), Stored{q->int64(1), q->text(2), q->text(3), q->int64(4) != 0});
      }
      q->reset();
      kind_ = kind;
      uid_ = uid;
      loaded_ = true;
    }
    auto it = fields_.find(field);
    if (it == fields_.end()) return std::optional<Stored>();
    return std::optional<Stored>(it->second);
  }

 private:
  store::Result<std::optional<Stored>> one(std::string_view kind, std::string_view uid, std::string_view field) {
    auto q = db_.prepare("SELECT ms, dev, val, out FROM sync_reg WHERE uid = ?2 AND kind = ?1 AND field = ?3");
    if (!q) return q.error();
    q->bind_all(kind, uid, field);
    auto row = q->step();
    if (!row) return row.error();
    std::optional<Stored> stored;
    if (*row) stored = Stored{q->int64(0), q->text(1), q->text(2), q->int64(3) != 0};
    q->reset();
    return stored;
  }

  store::Connection& db_;
  bool loaded_ = false;
  std::string kind_, uid_;
  std::map<std::string, Stored, std::less<>> fields_;
};

store::Status mark_heard(store::Connection& db, std::span<const Reg> batch) {
  auto joining = kv_get(db, kv::kJoining);
  if (!joining) return joining.error();
  if (!*joining) return {};
  auto device = kv_get(db, kv::kDevice);
  if (!device) return device.error();
  const std::string self = device->value_or("");
  // Marking a record heard once is marking it for each of its fields.
  std::set<std::string_view> heard;
  for (const Reg& r : batch) {
    if ((r.kind != "t" && r.kind != "r" && r.kind != "l") || r.dev == self) continue;
    if (!heard.insert(r.uid).second && !g_one_by_one.load()) continue;
    if (auto s = db.run("INSERT INTO sync_join VALUES(?1, 0, 1) ON CONFLICT(uid) DO UPDATE SET heard = 1", r.uid);
        !s)
      return s;
  }
  return {};
}

struct HeldBack {
  std::string purge;  // the purged drop value
  std::int64_t ms = 0;  // the largest stamp held back
};

// The purge a register of the uid must yield to: one in the batch, else a
// task's stored purge.
store::Result<std::optional<std::string>> purge_for(StoredRecord& record, const Reg& r,
                                                    const std::map<std::string, std::string>& purges) {
  if (auto it = purges.find(r.uid); it != purges.end()) return std::optional<std::string>(it->second);
  if (r.kind != "t") return std::optional<std::string>();
  auto stored = record.field("t", r.uid, "drop");
  if (!stored) return stored.error();
  if (*stored && is_purged_drop((*stored)->val)) return std::optional<std::string>((*stored)->val);
  return std::optional<std::string>();
}

// Writes the purge again on this device, stamped after every edit it
// held back, so that it wins again and reaches the other devices.
store::Status rewrite_purges(store::Connection& db, const std::map<std::string, HeldBack>& held) {
  if (held.empty()) return {};
  auto w = writer(db);
  if (!w) return w.error();
  const std::int64_t now = store::now_ms();
  for (const auto& [uid, h] : held) {
    const std::int64_t ms = std::max(h.ms < INT64_MAX ? h.ms + 1 : h.ms, now);
    auto drop = parse_json(h.purge);
    if (auto s = touch_reg(*w, ms, "t", uid, "drop", drop ? *drop : nlohmann::json()); !s) return s;
    if (auto s = touch_reg(*w, ms, "t", uid, "gone", true); !s) return s;
    if (auto s = touch_reg(*w, ms, "t", uid, "s", ""); !s) return s;
  }
  return {};
}

// Marks `later` the days where the changed lines stand now, before any of
// the batch is stored.
store::Status put_off_days(store::Connection& db, const std::vector<const Reg*>& changes) {
  auto imported = kv_get(db, kv::kImported);
  if (!imported) return imported.error();
  if (!*imported) return {};
  LineCache cache(db);
  std::set<std::string> days;
  for (const Reg* r : changes) {
    if (r->kind == "l" || r->kind == "t") {
      if (auto s = touched_days(cache, r->uid, days); !s) return s;
    } else if (r->kind == "k") {
      auto v = read_json(db, "k", r->uid, "v");
      if (!v) return v.error();
      if (v->is_array() && !v->empty() && (*v)[0].is_string()) {
        if (auto s = touched_days(cache, (*v)[0].get<std::string>(), days); !s) return s;
      }
    }
  }
  for (const std::string& day : days) {
    if (auto s = db.run("INSERT INTO sync_dirty VALUES('later', ?1)", day); !s) return s;
  }
  return {};
}

}  // namespace

store::Status merge(store::Connection& db, std::span<const Reg> batch) {
  if (auto s = mark_heard(db, batch); !s) return s;
  std::map<std::string, std::string> purges;
  for (const Reg& r : batch)
    if (is_purge(r)) purges[r.uid] = r.val;

  std::map<std::string, HeldBack> held;
  std::vector<const Reg*> changes;
  StoredRecord record(db);
  for (const Reg& r : batch) {
    auto purge = purge_for(record, r, purges);
    if (!purge) return purge.error();
    if (*purge) {
      auto blank = is_blank(r.field, r.val);
      if (blank && !*blank) {
        auto [it, fresh] = held.try_emplace(r.uid, HeldBack{**purge, r.ms});
        if (!fresh) it->second.ms = std::max(it->second.ms, r.ms);
        continue;
      }
    }
    auto stored = record.field(r.kind, r.uid, r.field);
    if (!stored) return stored.error();
    if (*stored) {
      const Stored& s = **stored;
      if (s.out && !(is_purge(r) && !is_purged_drop(s.val))) continue;
      if (s.ms == r.ms && s.dev == r.dev && s.val == r.val) continue;
    }
    changes.push_back(&r);
  }

  if (auto s = rewrite_purges(db, held); !s) return s;
  if (auto s = put_off_days(db, changes); !s) return s;

  const std::int64_t limit = store::now_ms() + kAheadMs;
  if (std::any_of(changes.begin(), changes.end(), [&](const Reg* r) { return r->ms < 0 || r->ms > limit; })) {
    if (auto s = kv_set(db, kv::kAhead, "1"); !s) return s;
  }
  for (const Reg* r : changes) {
    // A purge written again above is newer than the batch's register of
    // the same key and carries the same meaning: storing the older one
    // over it would keep the rewrite from ever being published.
    auto rewritten = held.contains(r->uid) ? read_reg(db, r->kind, r->uid, r->field)
                                           : store::Result<std::optional<Reg>>(std::optional<Reg>());
    if (!rewritten) return rewritten.error();
    const bool keep_local = *rewritten && is_rewritten(r->kind, r->field) && newer(**rewritten, *r);
    if (!keep_local) {
      if (auto s = put_reg(db, *r, false); !s) return s;
    }
    if (auto s = db.run("INSERT OR IGNORE INTO sync_won(kind, uid, field) VALUES(?1, ?2, ?3)", r->kind, r->uid,
                        r->field);
        !s)
      return s;
  }
  return {};
}

void merge_one_by_one_for_testing(bool on) { g_one_by_one.store(on); }

}  // namespace corvane::sync::state
