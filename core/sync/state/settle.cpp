// Settling routine hand-outs after a take-in. Two devices may hand out the
// same routine on one day, or the user may have typed the routine's task on
// a day while the routine handed its own out elsewhere; the task that
// should carry the hand-out takes over the hand-out's newer fields and its
// tracking, and the day is rebuilt.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/sync/state/apply.h"
#include "core/sync/state/records.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/take_in.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

struct HandOut {
  std::int64_t id = 0;
  std::string uid, routine;
  bool live = false;
};

// The task fields a hand-out can pass on, with the columns they copy.
struct Copied {
  std::string_view field;
  std::string_view columns;
};
constexpr Copied kCopied[] = {
    {"rem", "remind_at = h.remind_at"},
    {"slot", "start = h.start, minutes = h.minutes"},
    {"mute", "muted = h.muted"},
    {"done", "done_at = h.done_at"},
    {"note", "note = h.note"},
    {"link", "link = h.link"},
    {"place", "place = h.place"},
};

bool empty_value(std::string_view val) { return val == "\"\"" || val == "false" || val == "null"; }

// The plain task of the day the user may have typed for the routine.
store::Result<std::optional<std::int64_t>> typed_task(store::Connection& db, const HandOut& h, const std::string& day,
                                                      std::int64_t stamp) {
  auto text = read_json(db, "r", h.routine, "text");
  if (!text) return text.error();
  const std::string routine_text = text->is_string() ? text->get<std::string>() : "";
  const auto tasks = md::tasks("- [ ] " + routine_text);
  const std::string task_text = tasks.empty() ? routine_text : tasks.front().text;
  auto touched = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM sync_reg WHERE kind = 't' AND uid = ?1 AND ms NOT IN (?2, ?2 - 1))", h.uid, stamp);
  if (!touched) return touched.error();
  const bool untouched = !touched->value_or(0) && h.live;
  return db.query_int(
      "SELECT id FROM task k WHERE date = ?1 AND routine_uid IS NULL AND uid <> ?3 AND uid IS NOT NULL\n"
      "  AND (text = ?2 OR EXISTS(SELECT 1 FROM sync_reg r WHERE r.kind = 't' AND r.uid = k.uid AND r.field = 's' "
      "AND r.val = ?5))\n"
      "  AND (removed_at IS NULL OR (?4 AND dropped_by IS NULL))\n"
      "  AND NOT EXISTS(SELECT 1 FROM routine_log l WHERE l.task_id = k.id)\n"
      "ORDER BY removed_at IS NOT NULL, pos LIMIT 1",
      day, task_text, h.uid, untouched, json("- [ ] " + task_text).dump());
}

// Makes the typed task the routine's task of the day.
store::Status adopt(store::Connection& db, const HandOut& h, const std::string& day, std::int64_t stamp,
                    std::int64_t task_id) {
  auto routine_id = db.query_int("SELECT id FROM routine WHERE uid = ?1", h.routine);
  if (!routine_id) return routine_id.error();
  std::int64_t rid = 0;
  if (*routine_id) {
    rid = **routine_id;
    if (auto s = db.run("INSERT OR REPLACE INTO routine_log(routine_id, date, task_id) VALUES(?1, ?2, ?3)", rid, day,
                        task_id);
        !s)
      return s;
  } else {
    // The routine has not arrived yet: the choice travels as its log
    // register, and the task keeps a stand-in routine id.
    auto w = writer(db);
    if (!w) return w.error();
    auto q = db.prepare("SELECT uid FROM task WHERE id = ?1");
    if (!q) return q.error();
    q->bind(1, task_id);
    auto row = q->step();
    if (!row) return row.error();
    const std::string w_uid = *row ? q->text(0) : "";
    q->reset();
    const std::int64_t ms = std::max(store::now_ms(), stamp + 1);
    if (auto r = set_reg(*w, false, ms, "g", h.routine + "/" + day, "task", json(w_uid), json()); !r)
      return r.error();
    rid = placeholder_routine_id(h.routine);
  }
  return db.run("UPDATE task SET routine_id = ?2, routine_uid = ?3 WHERE id = ?1", task_id, rid, h.routine);
}

// Moves the hand-out's fields that are newer, or fill an empty field, and
// its tracking to the task `to`.
store::Status merge_into(store::Connection& db, const HandOut& h, const std::string& day, std::int64_t stamp,
                         std::int64_t to) {
  if (!h.live)
    if (auto s = db.run("UPDATE task SET dropped_at = NULL, dropped = NULL WHERE id = ?1 AND dropped_at IS NOT NULL",
                        h.id);
        !s)
      return s;
  std::string to_uid;
  {
    auto q = db.prepare("SELECT uid FROM task WHERE id = ?1");
    if (!q) return q.error();
    q->bind(1, to);
    auto row = q->step();
    if (!row) return row.error();
    if (*row) to_uid = q->text(0);
    q->reset();
  }
  auto added = read_reg(db, "t", to_uid, "added");
  if (!added) return added.error();
  for (const Copied& c : kCopied) {
    auto mine = read_reg(db, "t", h.uid, c.field);
    if (!mine) return mine.error();
    auto theirs = read_reg(db, "t", to_uid, c.field);
    if (!theirs) return theirs.error();
    bool copy = false;
    if (*mine && !*theirs) {
      copy = true;
    } else if (*mine && (*mine)->ms != stamp && (*mine)->ms != stamp - 1 && newer(**mine, **theirs)) {
      copy = true;
    } else if (*theirs && (!*added || (*theirs)->ms <= (*added)->ms) && empty_value((*theirs)->val)) {
      copy = true;
    }
    if (!copy) continue;
    const std::string sql = "UPDATE task SET " + std::string(c.columns) +
                            " FROM (SELECT remind_at, start, minutes, muted, done_at, note, link, place FROM task "
                            "WHERE id = ?2) AS h WHERE task.id = ?1";
    if (auto s = db.run(sql, to, h.id); !s) return s;
  }
  if (auto s = db.run("UPDATE track SET task_id = ?1 WHERE task_id = ?2", to, h.id); !s) return s;
  return db.run("INSERT INTO sync_dirty VALUES('stale', ?1)", day);
}

store::Status settle_day(store::Connection& db, const std::string& day) {
  std::vector<HandOut> handouts;
  {
    auto q = db.prepare(
        "SELECT id, uid, routine_uid, removed_at IS NULL FROM task WHERE date = ?1 AND routine_uid IS NOT NULL AND uid "
        "IS NOT NULL");
    if (!q) return q.error();
    q->bind(1, day);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      HandOut h{q->int64(0), q->text(1), q->text(2), q->int64(3) != 0};
      if (h.uid == handout_uid(h.routine, day)) handouts.push_back(std::move(h));
    }
    q->reset();
  }
  const std::int64_t stamp = day_floor_ms(day);
  for (const HandOut& h : handouts) {
    auto other = handout_of(db, h.routine, day, h.uid);
    if (!other) return other.error();
    std::optional<std::int64_t> to;
    if (*other) {
      auto id = db.query_int("SELECT id FROM task WHERE uid = ?1 AND date = ?2", **other, day);
      if (!id) return id.error();
      if (!*id) continue;
      to = **id;
    } else {
      auto typed = typed_task(db, h, day, stamp);
      if (!typed) return typed.error();
      if (!*typed) continue;
      to = **typed;
      if (auto s = adopt(db, h, day, stamp, *to); !s) return s;
    }
    if (auto s = merge_into(db, h, day, stamp, *to); !s) return s;
  }
  return {};
}

}  // namespace

store::Status settle_handouts(store::Connection& db, const std::set<std::string>& days) {
  for (const std::string& day : days)
    if (auto s = settle_day(db, day); !s) return s;
  return {};
}

}  // namespace corvane::sync::state
