// Purchases, settings, tracking stretches and finished focus sessions as
// registers.
#include <algorithm>
#include <map>
#include <tuple>

#include "core/base/dates.h"
#include "core/sync/state/apply.h"
#include "core/sync/state/json.h"
#include "core/sync/state/keyspace.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/records.h"
#include "core/rules/world.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

// Each capture reads the current row and hands its values to set_reg, which decides whether a
// register is written and with what stamp; the apply side reads the stored registers and rebuilds
// the rows. Items of the "garden" slot are switched on independently, while any other slot shows a
// single item, so purchases are applied all together and tracking stretches one uid at a time.
// That single item is not stored as such: it is worked out from the "on" registers whenever it is
// needed. Focus sessions are only registered here, through the writer that finish_focus makes for
// itself.
constexpr std::string_view kGarden = "garden";

// Falls back to 1, the lowest ordinary stamp, so a value of unknown age loses to anything stamped
// later.
store::Result<std::int64_t> early_or_one(store::Connection& db, std::string_view uid, std::string_view field) {
  auto early = early_ms(db, uid, field);
  if (!early) return early.error();
  return early->value_or(1);
}

// None stands for a value that is not an array or is too short, so callers can index a malformed
// register without checking it first.
std::optional<std::int64_t> int_at(const json& v, std::size_t i) {
  if (!v.is_array() || v.size() <= i) return std::nullopt;
  return json_int(v[i]);
}

// The newest "on" of a slot by (ms, dev, item); on a full tie the later.
struct Worn {
  std::int64_t ms = 0;
  std::string dev, item;
};
bool worn_before(const Worn& a, const Worn& b) { return std::tie(a.ms, a.dev, a.item) < std::tie(b.ms, b.dev, b.item); }

}  // namespace

// An unknown item lands in the slot without exclusivity, so it never switches another item off.
std::string slot_of(std::string_view item) {
  const world::Item* known = world::find(item);
  return std::string(known ? known->kind : kGarden);
}

store::Status capture_purchase(const Writer& w, std::string_view item, bool import, std::int64_t ms) {
  std::int64_t cost = 0, at = 0;
  bool active = false;
  {
    auto q = w.db.prepare("SELECT cost, at, active FROM purchase WHERE item = ?1");
    if (!q) return q.error();
    q->bind(1, item);
    auto row = q->step();
    if (!row) return row.error();
    // No purchase row means there is nothing to register, which is not an error.
    if (!*row) return {};
    cost = q->int64(0);
    at = q->int64(1);
    active = q->int64(2) != 0;
  }
  // A purchase is registered once and never changes.
  auto bought = read_reg(w.db, "b", item, "buy");
  if (!bought) return bought.error();
  if (!*bought)
    if (auto s = set_reg(w, import, ms, "b", item, "buy", json::array({cost, at}), json()); !s) return s.error();

  const std::string slot = slot_of(item);
  if (!active && slot != kGarden) {
    // Taken off because another item of the slot was put on: that item's
    // own "on" says so, and this one writes nothing.
    auto on = read_reg(w.db, "b", item, "on");
    if (!on) return on.error();
    if (*on && (*on)->val == "true") {
      // With A on at 100 and B on at 200, B is the newest; if B's row is active, A's cleared row
      // writes nothing. This relies on B's "on" being stored already: before that, A itself is the
      // newest and its "on" is written as false.
      auto worn = worn_in_slot(w.db, slot);
      if (!worn) return worn.error();
      if (*worn && **worn != item) {
        auto other = item_active(w.db, **worn);
        if (!other) return other.error();
        if (*other) return {};
      }
    }
  }
  std::int64_t stamp = ms;
  // A stamp of 1 on import means the caller knows no time, so the register's own early time is
  // used when there is one.
  if (import && ms == 1) {
    auto early = early_or_one(w.db, item, "on");
    if (!early) return early.error();
    stamp = *early;
  }
  // The default of false means a local capture of an item that was never on creates no register;
  // an import writes the false as well.
  return status_of(set_reg(w, import, stamp, "b", item, "on", active, false));
}

store::Result<std::optional<std::string>> worn_in_slot(store::Connection& db, std::string_view slot) {
  auto q = db.prepare("SELECT ms, dev, uid FROM sync_reg WHERE kind = 'b' AND field = 'on' AND val = 'true'");
  if (!q) return q.error();
  std::optional<Worn> best;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    Worn w{q->int64(0), q->text(1), q->text(2)};
    // The slot is not a column of sync_reg, so it is looked up for each row instead of being
    // filtered in the query.
    if (slot_of(w.item) != slot) continue;
    if (!best || !worn_before(w, *best)) best = std::move(w);
  }
  if (!best) return std::optional<std::string>();
  return std::optional<std::string>(best->item);
}

store::Result<bool> item_active(store::Connection& db, std::string_view item) {
  auto on = db.query_int("SELECT EXISTS(SELECT 1 FROM purchase WHERE item = ?1 AND active = 1)", item);
  if (!on) return on.error();
  return on->value_or(0) != 0;
}

// Works in two passes: the first writes every bought item, leaving those of exclusive slots
// inactive, and the second activates one winner per slot. With A on at 100 and B on at 200 in one
// slot, both rows are first set to 0 and then only B to 1.
store::Status apply_purchases(store::Connection& db) {
  std::vector<std::string> items;
  {
    auto q = db.prepare("SELECT uid FROM sync_reg WHERE kind = 'b' AND field = 'buy'");
    if (!q) return q.error();
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      items.push_back(q->text(0));
    }
  }
  std::map<std::string, Worn> worn;  // by slot
  for (const std::string& item : items) {
    auto buy = read_json(db, "b", item, "buy");
    if (!buy) return buy.error();
    auto on = read_reg(db, "b", item, "on");
    if (!on) return on.error();
    const bool is_on = *on && (*on)->val == "true";
    const std::string slot = slot_of(item);
    const std::int64_t active = slot == kGarden && is_on;
    // A "buy" value that is missing or malformed gives cost 0 and time 0, but the row is still
    // written.
    if (auto s = db.run(
            "INSERT INTO purchase(item, cost, at, active) VALUES(?1, ?2, ?3, ?4) ON CONFLICT(item) DO UPDATE SET "
            "cost = ?2, at = ?3, active = ?4",
            item, int_at(*buy, 0).value_or(0), int_at(*buy, 1).value_or(0), active);
        !s)
      return s;
    if (slot == kGarden || !is_on) continue;
    Worn w{(*on)->ms, (*on)->dev, item};
    auto it = worn.find(slot);
    if (it == worn.end() || worn_before(it->second, w)) worn[slot] = std::move(w);
  }
  for (const auto& [slot, w] : worn)
    if (auto s = db.run("UPDATE purchase SET active = 1 WHERE item = ?1", w.item); !s) return s;
  return {};
}

store::Status capture_setting(const Writer& w, std::string_view key, bool import, std::int64_t ms) {
  const bool closed_day = key == "closed_day";
  if (!closed_day && !is_synced_setting(key)) return {};
  std::optional<std::string> value;
  {
    auto q = w.db.prepare("SELECT value FROM setting WHERE key = ?1");
    if (!q) return q.error();
    q->bind(1, key);
    auto row = q->step();
    if (!row) return row.error();
    if (*row) value = q->text(0);
  }
  std::int64_t stamp = ms;
  if (import && ms == 1) {
    auto early = early_or_one(w.db, key, "v");
    if (!early) return early.error();
    stamp = *early;
  }
  if (closed_day) {
    if (!value || !store::valid_date(*value)) return {};
    // The date is part of the uid, so each closed day has a register of its own and closing
    // another day does not overwrite it.
    return status_of(set_reg(w, import, stamp, "g", std::string(kClosedDay) + "/" + *value, "task", "", json()));
  }
  // A deleted setting is captured as null: locally this replaces a stored value, but creates no
  // register where none exists.
  return status_of(set_reg(w, import, stamp, "s", key, "v", value ? json(*value) : json(), json()));
}

store::Status capture_track(const Writer& w, std::string_view uid, bool import, std::int64_t ms) {
  bool found = false;
  std::optional<std::string> task;
  std::int64_t started = 0;
  std::optional<std::int64_t> ended;
  {
    auto q = w.db.prepare("SELECT (SELECT uid FROM task k WHERE k.id = task_id), started, ended FROM track WHERE uid = ?1");
    if (!q) return q.error();
    q->bind(1, uid);
    auto row = q->step();
    if (!row) return row.error();
    if (*row) {
      found = true;
      task = q->opt_text(0);
      started = q->int64(1);
      ended = q->opt_int64(2);
    }
  }
  auto stored = read_reg(w.db, "k", uid, "v");
  if (!stored) return stored.error();
  if (!found) {
    if (!*stored) return {};
    // A deletion is registered only for a stretch that has a "v" register; one that never had it
    // disappears without a trace.
    return status_of(set_reg(w, import, ms, "k", uid, "gone", true, false));
  }
  // A running stretch, or one whose task has no identity, waits.
  if (!ended || !task) return {};
  const json value = json::array({*task, started, *ended});
  // Kept at stamp 1, so it fills an empty key but never replaces a register with an ordinary
  // stamp.
  if (import && ms == 1) return status_of(set_reg(w, true, 1, "k", uid, "v", value, json()));
  if (!import && *stored) return status_of(set_reg(w, false, ms, "k", uid, "v", value, json()));
  // First registered with the time it ended.
  auto early = early_ms(w.db, uid, "v");
  if (!early) return early.error();
  // The end is in seconds and stamps are in milliseconds. An end above 9,223,372,036,854,775 would
  // overflow when multiplied, so it takes the largest value and the clamp below brings it back to
  // now.
  const std::int64_t end_ms = *ended > std::numeric_limits<std::int64_t>::max() / 1000
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : *ended * 1000;
  // Takes the later of the early time and the end, but never a future moment: an end at
  // 1,700,000,000 s with an early time of 1,700,000,005,000 ms gives the latter, or now if that is
  // smaller. The inner max keeps the upper bound from falling below 1, which std::clamp requires.
  const std::int64_t stamp = std::clamp<std::int64_t>(std::max(early->value_or(0), end_ms), 1,
                                                      std::max<std::int64_t>(1, store::now_ms()));
  // Passes the import flag even for a local change, so that set_reg uses this stamp as it is and
  // does not move it past a stored one.
  return status_of(set_reg(w, true, stamp, "k", uid, "v", value, json()));
}

store::Status apply_track(store::Connection& db, std::string_view uid) {
  auto gone = read_reg(db, "k", uid, "gone");
  if (!gone) return gone.error();
  // A valid "gone" wins whatever the stamp of "v" is; a demoted one, whose stamp is negative, is
  // ignored.
  if (*gone && (*gone)->ms > 0 && (*gone)->val == "true") return db.run("DELETE FROM track WHERE uid = ?1", uid);
  auto v = read_json(db, "k", uid, "v");
  if (!v) return v.error();
  // Without a usable task uid the existing row is left as it is.
  if (!v->is_array() || v->empty() || !(*v)[0].is_string()) return {};
  auto task = task_row(db, (*v)[0].get<std::string>());
  if (!task) return task.error();
  return db.run(
      "INSERT INTO track(uid, task_id, started, ended) VALUES(?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(uid) DO UPDATE SET task_id = ?2, started = ?3, ended = ?4",
      uid, *task, int_at(*v, 1), int_at(*v, 2));
}

store::Status finish_focus(store::Connection& db) {
  auto imported = kv_get(db, "imported");
  if (!imported) return imported.error();
  if (!*imported) return {};
  auto w = writer(db);
  if (!w) return w.error();
  const std::int64_t now_ms = store::now_ms();
  const std::int64_t now = store::now();
  struct Session {
    std::string uid, text;
    std::int64_t started = 0, ends = 0;
    std::optional<std::int64_t> given_up;
  };
  // Collected first, so that the updates of focus below do not run while the query is still
  // reading that table.
  std::vector<Session> over;
  {
    // With now at 1000, a session that ended at 900 but is paused with a cap of 1200 is held back;
    // once now reaches 1200 it is picked up.
    auto q = db.prepare(
        "SELECT uid, text, started, ends, given_up FROM focus WHERE (ends <= ?1 OR given_up IS NOT NULL) AND over = 0 "
        "AND NOT (paused IS NOT NULL AND cap > ?1)");
    if (!q) return q.error();
    q->bind(1, now);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      if (q->is_null(0)) continue;  // no identity to register it under
      over.push_back({q->text(0), q->text(1), q->int64(2), q->int64(3), q->opt_int64(4)});
    }
  }
  for (const Session& s : over) {
    // The fourth element is the time the session was given up, or null when it ran to its end; the
    // check below depends on that position.
    const json value = json::array({s.text, s.started, s.ends, s.given_up ? json(*s.given_up) : json()});
    if (!s.given_up) {
      // A session given up elsewhere stays given up.
      auto stored = read_json(db, "f", s.uid, "v");
      if (!stored) return stored.error();
      if (stored->is_array() && stored->size() > 3 && !(*stored)[3].is_null()) continue;
    }
    if (auto r = set_reg(*w, false, now_ms, "f", s.uid, "v", value, json()); !r) return r.error();
    // Marked only after the register was written, so a failed write returns before the session is
    // excluded from later calls.
    if (auto r = db.run("UPDATE focus SET over = 1 WHERE uid = ?1", s.uid); !r) return r;
  }
  return {};
}

}  // namespace corvane::sync::state
