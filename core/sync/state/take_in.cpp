#include "core/sync/state/take_in.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <nlohmann/json.hpp>

#include "core/sync/state/apply.h"
#include "core/sync/state/column.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/device.h"
#include "core/sync/join/import.h"
#include "core/sync/join/join.h"
#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/merge_regs.h"
#include "core/sync/state/records.h"
#include "core/sync/state/state.h"
#include "core/sync/state/task_fields.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;
using Days = std::set<std::string>;

std::atomic<bool> g_keep_put_off{true};

store::Result<std::vector<Reg>> winners(store::Connection& db, bool imported) {
  // Until the first import is done, task and line registers wait, but
  // removals and drops are applied at once.
  auto q = db.prepare(imported ? "SELECT r.kind, r.uid, r.field, r.ms, r.dev, r.val FROM sync_won w CROSS JOIN "
                                 "sync_reg r ON r.uid = w.uid AND r.kind = w.kind AND r.field = w.field"
                               : "SELECT r.kind, r.uid, r.field, r.ms, r.dev, r.val FROM sync_won w CROSS JOIN "
                                 "sync_reg r ON r.uid = w.uid AND r.kind = w.kind AND r.field = w.field "
                                 "WHERE w.kind NOT IN ('t', 'l') OR w.field IN ('gone', 'drop')");
  if (!q) return q.error();
  std::vector<Reg> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    Reg r = reg_from_row(*q);
    out.push_back(std::move(r));
  }
  q->reset();
  return out;
}

// The uids of the task lines of a day as its registers give it.
store::Status task_lines_of(LineCache& cache, const std::string& day, std::vector<std::string>& out) {
  auto lines = day_lines(cache, day);
  if (!lines) return lines.error();
  for (const Line& l : *lines)
    if (l.task) out.push_back(l.uid);
  return {};
}

std::optional<std::int64_t> whole(const json& v) {
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX))
    return v.get<std::int64_t>();
  return std::nullopt;
}

// A focus session from elsewhere is stored as over. A value without a text
// and two whole numbers names no session the table can hold (its text,
// start and end are required), so it is passed over rather than failing
// every take-in from now on.
store::Status apply_focus(store::Connection& db, const std::string& uid) {
  auto v = read_json(db, "f", uid, "v");
  if (!v) return v.error();
  if (!v->is_array() || v->size() < 3 || !(*v)[0].is_string()) return {};
  const auto started = whole((*v)[1]), ends = whole((*v)[2]);
  if (!started || !ends) return {};
  const std::optional<std::int64_t> given_up = v->size() > 3 ? whole((*v)[3]) : std::nullopt;
  return db.run(
      "INSERT INTO focus(uid, text, started, ends, given_up, over) VALUES(?1, ?2, ?3, ?4, ?5, 1)\n"
      "ON CONFLICT(uid) DO UPDATE SET text = ?2, started = ?3, ends = ?4, given_up = ?5, over = 1",
      uid, (*v)[0].get<std::string>(), *started, *ends, given_up);
}

store::Status apply_setting(store::Connection& db, const std::string& key) {
  auto v = read_json(db, "s", key, "v");
  if (!v) return v.error();
  if (v->is_string()) return db.run("INSERT OR REPLACE INTO setting(key, value) VALUES(?1, ?2)", key, v->get<std::string>());
  return db.run("DELETE FROM setting WHERE key = ?1", key);
}

// Forgets what was applied: the winners and every change mark but those
// of kind 'track', except the 'later' marks of days put off again. Gives
// the days whose mark stayed. Those marks are exactly the ones the end of
// the take-in would write anew, so what the table holds afterwards is the
// same, while a slice of a long list of put-off days rewrites only its own
// few marks. A day marked twice is left to the plain way, which leaves one.
store::Result<Days> keep_put_off(store::Connection& db, const Days& days, const Days& put_off) {
  Days kept;
  if (!put_off.empty() && !days.empty() && g_keep_put_off.load()) {
    // The days put off are all those after the last one rebuilt.
    auto marked = column(db, "SELECT id FROM sync_dirty WHERE kind = 'later' AND id > ?1", *days.rbegin());
    if (!marked) return marked.error();
    kept.insert(marked->begin(), marked->end());
    if (kept.size() != marked->size()) kept.clear();
  }
  if (kept.empty()) {
    if (auto s = db.exec("DELETE FROM sync_won; DELETE FROM sync_dirty WHERE kind <> 'track'"); !s) return s.error();
    return kept;
  }
  if (auto s = db.exec("DELETE FROM sync_won"); !s) return s.error();
  if (auto s = db.run("DELETE FROM sync_dirty WHERE kind <> 'track' AND NOT (kind = 'later' AND id > ?1)",
                      *days.rbegin());
      !s)
    return s.error();
  return kept;
}

// The capture settles a changed day that holds a 'later' mark; within the
// take-in the marks kept above are not there yet, so before a capture they
// go from every day it will read as changed (the end writes them again).
store::Status hide_kept(store::Connection& db, Days& kept) {
  if (kept.empty()) return {};
  auto changed = column(db, "SELECT id FROM sync_dirty WHERE kind = 'day'");
  if (!changed) return changed.error();
  for (const std::string& day : *changed)
    if (kept.erase(day) > 0)
      if (auto s = db.run("DELETE FROM sync_dirty WHERE kind = 'later' AND id = ?1", day); !s) return s;
  return {};
}

}  // namespace

store::Status take_in(store::Connection& db, std::span<const Reg> registers) {
  auto joining = kv_get(db, kv::kJoining);
  if (!joining) return joining.error();
  if (auto s = merge(db, registers); !s) return s;
  auto imported_kv = kv_get(db, kv::kImported);
  if (!imported_kv) return imported_kv.error();
  const bool imported = imported_kv->has_value();

  auto won = winners(db, imported);
  if (!won) return won.error();
  auto pending = column(db, "SELECT id FROM sync_dirty WHERE kind IN ('stale', 'later')");
  if (!pending) return pending.error();
  const Days carried(pending->begin(), pending->end());
  Days days = carried;

  std::set<std::string> tracked;
  for (const Reg& r : *won) {
    if (r.kind == "g") {
      const std::size_t slash = r.uid.find('/');
      if (slash != std::string::npos) days.insert(r.uid.substr(slash + 1));
    } else if (r.kind == "k") {
      auto v = read_json(db, "k", r.uid, "v");
      if (!v) return v.error();
      if (v->is_array() && !v->empty() && (*v)[0].is_string()) tracked.insert((*v)[0].get<std::string>());
    }
  }

  std::vector<std::string> joined;
  if (!imported) {
    if (auto s = finish_import(db, false); !s) return s;
    if (auto s = end_joining(db); !s) return s;
    if (auto s = finish_focus(db); !s) return s;
    for (std::string_view sql : {"SELECT date FROM day", "SELECT DISTINCT home FROM sync_reg WHERE home IS NOT NULL"}) {
      auto dates = column(db, sql);
      if (!dates) return dates.error();
      days.insert(dates->begin(), dates->end());
    }
  } else {
    if (*joining && !registers.empty()) {
      // Receiving stores the count of devices whose files still wait after
      // every round, 0 included: only a count above 0 is a wait.
      auto waiting = kv_int(db, kv::kWaitingIn);
      if (!waiting) return waiting.error();
      if (waiting->value_or(0) <= 0) {
        auto w = writer(db);
        if (!w) return w.error();
        auto j = join(*w, days);
        if (!j) return j.error();
        joined = std::move(*j);
        if (auto s = end_joining(db); !s) return s;
      }
    }
    LineCache cache(db);
    for (const Reg& r : *won)
      if (r.kind == "t" || r.kind == "l")
        if (auto s = touched_days(cache, r.uid, days); !s) return s;
    if (auto s = touch_all(cache, tracked, days); !s) return s;
  }

  std::map<std::string, std::set<std::string>> by_kind;
  for (const Reg& r : *won) by_kind[r.kind].insert(r.uid);
  auto uids_of = [&](const char* kind) -> const std::set<std::string>& { return by_kind[kind]; };

  // Routines, with those folded into them, and the days of their tasks.
  for (const std::string& routine : uids_of("r")) {
    auto folded = routines_gone_into(db, routine);
    if (!folded) return folded.error();
    folded->push_back(routine);
    for (const std::string& uid : *folded) {
      if (auto s = apply_routine(db, uid); !s) return s;
      auto dates = column(db, "SELECT DISTINCT date FROM task WHERE routine_uid = ?1 AND date <> ''", uid);
      if (!dates) return dates.error();
      days.insert(dates->begin(), dates->end());
    }
  }
  if (!uids_of("x").empty())
    if (auto s = kv_set(db, kv::kNeedSnap, "1"); !s) return s;

  // Tasks to apply, then the tasks dropped under them.
  std::vector<std::string> tasks(uids_of("t").begin(), uids_of("t").end());
  tasks.insert(tasks.end(), joined.begin(), joined.end());
  {
    std::vector<std::string> dropped;
    for (const std::string& uid : tasks) {
      auto under = column(db, "SELECT uid FROM sync_reg WHERE under = ?1 AND kind = 't' AND field = 'drop'", uid);
      if (!under) return under.error();
      dropped.insert(dropped.end(), under->begin(), under->end());
    }
    tasks.insert(tasks.end(), dropped.begin(), dropped.end());
  }

  Days put_off;
  while (days.size() > kDaysPerTakeIn) {
    put_off.insert(*days.rbegin());
    days.erase(std::prev(days.end()));
  }

  // Read for the days' tasks and then for their rebuild; nothing writes a
  // register in between.
  LineCache cache(db);
  cache.days_once = true;
  std::vector<std::string> applied;
  if (!imported) {
    std::set<std::string> removed;
    for (const Reg& r : *won)
      if (r.kind == "t" && ((r.field == "gone" && r.val == "true") || (r.field == "drop" && is_purged_drop(r.val))))
        removed.insert(r.uid);
    for (const std::string& uid : tasks)
      if (removed.count(uid)) applied.push_back(uid);
    auto rows = column(db, "SELECT uid FROM task WHERE removed_at IS NOT NULL AND uid IS NOT NULL");
    if (!rows) return rows.error();
    for (const std::string& uid : *rows) {
      auto won_here = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_won WHERE uid = ?1 AND kind = 't')", uid);
      if (!won_here) return won_here.error();
      if (won_here->value_or(0)) applied.push_back(uid);
    }
    for (const std::string& day : days)
      if (auto s = task_lines_of(cache, day, applied); !s) return s;
  } else {
    for (const std::string& uid : tasks) {
      auto day = day_of(cache, uid);
      if (!day) return day.error();
      if (!*day || !put_off.count(**day)) applied.push_back(uid);
    }
  }
  for (const std::string& day : days)
    if (carried.count(day)) {
      if (auto s = task_lines_of(cache, day, applied); !s) return s;
      if (auto s = removed_tasks_of(cache, day, applied); !s) return s;
    }

  if (auto s = apply_days(db, days, applied, &cache); !s) return s;
  for (const std::string& uid : uids_of("g"))
    if (auto s = apply_handout(db, uid); !s) return s;
  for (const std::string& uid : uids_of("k"))
    if (auto s = apply_track(db, uid); !s) return s;
  for (const std::string& uid : uids_of("f"))
    if (auto s = apply_focus(db, uid); !s) return s;
  if (!uids_of("b").empty())
    if (auto s = apply_purchases(db); !s) return s;
  for (const std::string& key : uids_of("s"))
    if (auto s = apply_setting(db, key); !s) return s;

  // What was applied must not come back as a local change. The 'later'
  // marks of the days put off again would only be written anew at the
  // end: they stay, one a day, and the end writes the missing ones.
  auto kept = keep_put_off(db, days, put_off);
  if (!kept) return kept.error();

  std::set<std::string> lines = uids_of("t");
  lines.insert(uids_of("l").begin(), uids_of("l").end());
  if (auto s = wipe_purged(db, lines); !s) return s;
  if (auto s = settle_handouts(db, days); !s) return s;
  if (auto s = hide_kept(db, *kept); !s) return s;
  if (auto s = capture(db); !s) return s;

  auto stale = column(db, "SELECT id FROM sync_dirty WHERE kind = 'stale'");
  if (!stale) return stale.error();
  const Days again(stale->begin(), stale->end());
  if (!again.empty()) {
    for (const std::string& day : again)
      if (auto s = db.run("DELETE FROM sync_dirty WHERE kind = 'stale' AND id = ?1", day); !s) return s;
    // A day put off above may be among them: the registers of its tasks,
    // removed ones included, were left for its rebuild, which is this one.
    LineCache lines_again(db);
    std::vector<std::string> owed;
    for (const std::string& day : again)
      if (put_off.count(day)) {
        if (auto s = task_lines_of(lines_again, day, owed); !s) return s;
        if (auto s = removed_tasks_of(lines_again, day, owed); !s) return s;
      }
    if (auto s = apply_days(db, again, owed); !s) return s;
    if (auto s = hide_kept(db, *kept); !s) return s;
    if (auto s = capture(db); !s) return s;
  }
  for (const std::string& day : put_off) {
    const bool marked = kept->erase(day) > 0;
    if (again.count(day)) {
      if (marked)
        if (auto s = db.run("DELETE FROM sync_dirty WHERE kind = 'later' AND id = ?1", day); !s) return s;
      continue;
    }
    if (marked) continue;
    if (auto s = db.run("INSERT INTO sync_dirty VALUES('later', ?1)", day); !s) return s;
  }
  return {};
}

void keep_put_off_marks_for_testing(bool on) { g_keep_put_off.store(on); }

}  // namespace corvane::sync::state
