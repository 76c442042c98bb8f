/*
 * Folds routines, tasks and plain lines held on this device into equal ones the account already
 * has. `join` runs one pass for each kind; a pass takes the account's candidates from
 * `joined_uids`, gathers local items the account has not mentioned, and uses up one candidate for
 * each match. A routine or task keeps its local row and changes its uid, while a paired plain line
 * is only marked gone. `rename_task` moves a task for both the routine pass and the task pass. The
 * passes collect the days to rebuild in `days`, and the first error ends the work.
 */
#include "core/sync/join/join.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/sync/state/column.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/doc.h"
#include "core/sync/state/json.h"
#include "core/sync/state/records.h"
#include "core/sync/state/task_fields.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

// Spliced into queries as a `NOT IN` subquery, so that a local item whose uid the account has
// mentioned is left out of pairing.
constexpr std::string_view kHeard = "SELECT uid FROM sync_join WHERE heard = 1";
// The registers `join_routine` weighs one by one, so a newer local reminder can survive beside an
// older text.
constexpr std::string_view kRoutineFields[] = {"text", "rule", "rem", "min", "paused", "mute"};

// Runs a query with one bound value and two text columns. All rows are read before returning, so a
// caller may update the same table while it walks the result.
store::Result<std::vector<std::pair<std::string, std::string>>> pairs(store::Connection& db, std::string_view sql,
                                                                      std::string_view bound) {
  auto q = db.prepare(sql);
  if (!q) return q.error();
  q->bind(1, bound);
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.emplace_back(q->text(0), q->text(1));
  }
  q->reset();
  return out;
}

// The outer result carries a database error; an empty optional inside it means that no task has
// this uid.
store::Result<std::optional<std::int64_t>> row_id(store::Connection& db, std::string_view uid) {
  return db.query_int("SELECT id FROM task WHERE uid = ?1", uid);
}

// A register value read as a rule; none when it is no string or no rule.
std::optional<routine::Rule> rule_of(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return routine::Rule::read(v.get<std::string>());
}

// Whether the account's routine J is the local routine of that text and
// rule. Two unreadable rules never fit.
store::Result<bool> routine_fits(store::Connection& db, const std::string& j, const std::string& text,
                                 const std::optional<routine::Rule>& rule) {
  if (!rule) return false;
  auto t = read_json(db, "r", j, "text");
  if (!t) return t.error();
  if (!t->is_string() || t->get<std::string>() != text) return false;
  auto r = read_json(db, "r", j, "rule");
  if (!r) return r.error();
  const auto theirs = rule_of(*r);
  if (!theirs || !(*theirs == *rule)) return false;
  // A local row may already carry the account's uid. Joining would then give two routine rows the
  // same uid, so such a candidate is refused.
  auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM routine WHERE uid = ?1)", j);
  if (!exists) return exists.error();
  if (exists->value_or(0)) return false;
  auto gone = read_json(db, "r", j, "gone");
  if (!gone) return gone.error();
  // `gone` can also hold the uid of the routine that took over, as `join_routine` writes it. Only
  // a missing value or a plain false leaves the routine open for pairing.
  return gone->is_null() || *gone == json(false);
}

// Turns the local routine `l` into the account's routine `j`.
store::Status join_routine(const Writer& w, const std::string& l, const std::string& j, std::int64_t now,
                           std::set<std::string>& days, std::vector<std::string>& touched) {
  store::Connection& db = w.db;
  // Only the uid changes, so the row id stays and the `routine_log` rows that refer to it remain
  // attached. The registers are still filed under `l` and are merged below.
  if (auto s = db.run("UPDATE routine SET uid = ?2 WHERE uid = ?1", l, j); !s) return s;
  // Local fields newer than the account's keep their own stamps.
  for (std::string_view field : kRoutineFields) {
    auto mine = read_reg(db, "r", l, field);
    if (!mine) return mine.error();
    if (!*mine) continue;
    auto theirs = read_reg(db, "r", j, field);
    if (!theirs) return theirs.error();
    // On equal stamps the account wins. With the local field at 5000, an account field at 5000 or
    // 6000 stays, while one at 4000 is replaced and the new value keeps the stamp 5000.
    if (*theirs && (*theirs)->ms >= (*mine)->ms) continue;
    const json value = parse_json((*mine)->val).value_or(json());
    if (auto r = set_reg(w, true, (*mine)->ms, "r", j, field, value, json()); !r) return r.error();
  }
  // The old uid is retired with the account's uid as its value, not with true, so the register
  // also tells where the routine went.
  if (auto r = set_reg(w, false, now, "r", l, "gone", json(j), json(false)); !r) return r.error();
  if (auto s = apply_routine(db, j); !s) return s;

  auto tasks = pairs(db, "SELECT uid, date FROM task WHERE routine_uid = ?1 AND uid IS NOT NULL", l);
  if (!tasks) return tasks.error();
  for (const auto& [t, date] : *tasks) {
    // The new routine uid goes in before the task is renamed or captured, so that the capture
    // reads a row already pointing to `j`.
    if (auto s = db.run("UPDATE task SET routine_uid = ?2 WHERE uid = ?1", t, j); !s) return s;
    // The uid of a handed-out task is computed from the routine's uid and the date. When the
    // routine changes from `l` to `j`, such a task must move to the uid computed from `j`, or the
    // same hand-out would exist under two uids. Other tasks of the routine keep their uid and are
    // only captured again.
    if (!date.empty() && t == handout_uid(l, date)) {
      const std::string h = handout_uid(j, date);
      auto moved = rename_task(w, t, h, days);
      if (!moved) return moved.error();
      if (*moved) {
        if (auto s = capture_task(w, h, false, now); !s) return s;
        touched.push_back(t);
        touched.push_back(h);
      } else {
        // The account already handed the routine out that day: this one
        // stays under the old routine, and the day is rebuilt.
        if (auto s = db.run("UPDATE task SET routine_uid = ?2 WHERE uid = ?1", t, l); !s) return s;
        days.insert(date);
        touched.push_back(t);
      }
      continue;
    }
    if (auto s = capture_task(w, t, false, now); !s) return s;
    touched.push_back(t);
  }
  auto logs = column(db,
                     "SELECT l.routine_id || '/' || l.date FROM routine_log l JOIN routine r ON r.id = l.routine_id "
                     "WHERE r.uid = ?1",
                     j);
  if (!logs) return logs.error();
  for (const std::string& id : *logs)
    if (auto s = capture_log(w, id, false, now); !s) return s;
  return {};
}

// Compares each local routine with the account's candidates and joins it to the first that fits. A
// routine without a fit keeps its uid.
store::Status join_routines(const Writer& w, std::int64_t now, std::set<std::string>& days,
                            std::vector<std::string>& touched) {
  auto account = joined_uids(w.db, "r");
  if (!account) return account.error();
  struct Local {
    std::string uid, text, rule;
  };
  std::vector<Local> locals;
  {
    auto q = w.db.prepare("SELECT uid, text, rule FROM routine WHERE uid NOT IN (" + std::string(kHeard) + ")");
    if (!q) return q.error();
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      // While no uid has been heard the subquery is empty, and `NOT IN` then lets a null uid
      // through. Such a routine has no registers to move, so it is skipped here.
      if (q->is_null(0)) continue;
      locals.push_back({q->text(0), q->text(1), q->text(2)});
    }
    q->reset();
  }
  for (const Local& l : locals) {
    const auto rule = routine::Rule::read(l.rule);
    for (auto j = account->begin(); j != account->end(); ++j) {
      auto fits = routine_fits(w.db, *j, l.text, rule);
      if (!fits) return fits.error();
      if (!*fits) continue;
      // The uid is copied first because `erase` invalidates the iterator. Removing it keeps a
      // second local twin from joining the same routine, and the `break` is needed since `j` may
      // not be used again.
      const std::string target = *j;
      account->erase(j);
      if (auto s = join_routine(w, l.uid, target, now, days, touched); !s) return s;
      break;
    }
  }
  return {};
}

// The text of the first task a rendered line holds; "" for none.
std::string task_text_of(const Unit& unit) {
  const auto tasks = md::tasks(render_line(unit));
  return tasks.empty() ? "" : tasks.front().text;
}

std::string trimmed(std::string_view s) { return std::string(md::text::trim(s)); }

// Groups the account's live tasks by day and text, then gives each local task the first candidate
// in its group that was placed independently and does not differ. With one account task and two
// equal local ones, the first local task takes it and the second stays as it is.
store::Status join_tasks(const Writer& w, LineCache& cache, std::set<std::string>& days,
                         std::vector<std::string>& touched) {
  auto account = joined_uids(w.db, "t");
  if (!account) return account.error();
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> by_text;
  for (const std::string& uid : *account) {
    auto unit = unit_of(cache, uid);
    if (!unit) return unit.error();
    if (!*unit || !(*unit)->task || !(*unit)->live) continue;
    by_text[{(*unit)->day, task_text_of(**unit)}].push_back(uid);
  }
  if (by_text.empty()) return {};
  struct Local {
    std::string uid, date, text;
  };
  std::vector<Local> locals;
  {
    // The order by date and position decides which of several equal local tasks is paired first.
    // Removed tasks and those without a day take no part.
    auto q = w.db.prepare(
        "SELECT uid, date, text FROM task WHERE removed_at IS NULL AND date <> '' AND uid IS NOT NULL AND uid NOT IN (" +
        std::string(kHeard) + ") ORDER BY date, pos");
    if (!q) return q.error();
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      locals.push_back({q->text(0), q->text(1), q->text(2)});
    }
    q->reset();
  }
  // Loaded at the first possible pair, so a join in which no day and text match never reads the
  // document.
  std::optional<doc::Doc> document;
  for (const Local& l : locals) {
    auto list = by_text.find({l.date, l.text});
    if (list == by_text.end() || list->second.empty()) continue;
    if (!document) {
      auto loaded = doc::load(w.db);
      if (!loaded) return loaded.error();
      document.emplace(std::move(*loaded));
    }
    const std::string mine = doc::key("t", l.uid, "at");
    for (auto c = list->second.begin(); c != list->second.end(); ++c) {
      const std::string theirs = doc::key("t", *c, "at");
      // One placement written knowing the other: two things.
      if (doc::ordered(*document, mine, theirs) || doc::ordered(*document, theirs, mine)) continue;
      auto differs = task_differs(w.db, l.uid, *c);
      if (!differs) return differs.error();
      if (*differs) continue;
      // The candidate is used up before the rename. If `rename_task` answers false, the local task
      // keeps its uid and no further candidate is tried.
      const std::string target = *c;
      list->second.erase(c);
      auto moved = rename_task(w, l.uid, target, days);
      if (!moved) return moved.error();
      if (*moved) {
        touched.push_back(l.uid);
        touched.push_back(target);
      }
      break;
    }
  }
  return {};
}

// Pairs plain lines by day and trimmed text, so surrounding spaces do not keep twins apart; blank
// lines are left out. Each account line takes away at most one local line: two from the account
// and three here end as three, because two local ones are retired and one remains.
store::Status join_lines(const Writer& w, LineCache& cache, std::int64_t now, std::set<std::string>& days) {
  auto account = joined_uids(w.db, "l");
  if (!account) return account.error();
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> by_text;
  for (const std::string& uid : *account) {
    auto unit = unit_of(cache, uid);
    if (!unit) return unit.error();
    if (!*unit || !(*unit)->live) continue;
    std::string text = trimmed((*unit)->text);
    if (!text.empty()) by_text[{(*unit)->day, std::move(text)}].push_back(uid);
  }
  if (by_text.empty()) return {};
  auto mine = column(w.db, "SELECT DISTINCT uid FROM sync_reg WHERE kind = 'l' AND field = 'at' AND uid NOT IN (" +
                               std::string(kHeard) + ")");
  if (!mine) return mine.error();
  std::optional<doc::Doc> document;
  for (const std::string& uid : *mine) {
    auto unit = unit_of(cache, uid);
    if (!unit) return unit.error();
    if (!*unit || !(*unit)->live) continue;
    auto list = by_text.find({(*unit)->day, trimmed((*unit)->text)});
    if (list == by_text.end() || list->second.empty()) continue;
    if (!document) {
      auto loaded = doc::load(w.db);
      if (!loaded) return loaded.error();
      document.emplace(std::move(*loaded));
    }
    // As with tasks: a line placed knowing this one (the other device's
    // extra copy, written after it took this line in as its own) is a
    // line of its own, not this one's twin.
    const std::string here = doc::key("l", uid, "at");
    auto partner = std::find_if(list->second.begin(), list->second.end(), [&](const std::string& c) {
      const std::string there = doc::key("l", c, "at");
      return !doc::ordered(*document, here, there) && !doc::ordered(*document, there, here);
    });
    if (partner == list->second.end()) continue;
    list->second.erase(partner);
    // Unlike a task, the line is not renamed: the account's line already stands for it, so
    // retiring the local uid and rebuilding the day is enough.
    if (auto r = set_reg(w, false, now, "l", uid, "gone", true, json(false)); !r) return r.error();
    days.insert((*unit)->day);
  }
  return {};
}

}  // namespace

// Wants uids the account has mentioned (`heard`) that were not this device's own (`mine`).
// `sync_join` stores no kind, so the kind is taken from the registers, and a uid without one of
// that kind is not listed.
store::Result<std::vector<std::string>> joined_uids(store::Connection& db, std::string_view kind) {
  return column(db,
                "SELECT j.uid FROM sync_join j WHERE j.heard = 1 AND j.mine = 0 AND EXISTS(SELECT 1 FROM sync_reg r "
                "WHERE r.uid = j.uid AND r.kind = ?1)",
                kind);
}

// Routines come first, since joining them moves handed-out tasks to the account's uids before
// tasks are compared. The cache is made after that pass so that it holds no lines read before
// those changes.
store::Result<std::vector<std::string>> join(const Writer& w, std::set<std::string>& days) {
  const std::int64_t now = store::now_ms();
  std::vector<std::string> touched;
  if (auto s = join_routines(w, now, days, touched); !s) return s.error();
  LineCache cache(w.db);
  if (auto s = join_tasks(w, cache, days, touched); !s) return s.error();
  if (auto s = join_lines(w, cache, now, days); !s) return s.error();
  return touched;
}

// Clears a placeholder off `to`, settles the registers, changes the row's uid, moves the lines
// below it and captures the rows that refer to it. Both ways of answering false come before the
// first write, so a refused rename leaves nothing half done.
store::Result<bool> rename_task(const Writer& w, std::string_view from, std::string_view to,
                                std::set<std::string>& days) {
  store::Connection& db = w.db;
  const std::int64_t now = store::now_ms();
  auto f = row_id(db, from);
  if (!f) return f.error();
  if (!*f) return false;
  const std::int64_t from_id = **f;
  auto t = row_id(db, to);
  if (!t) return t.error();
  if (*t) {
    auto dated = db.query_int("SELECT date <> '' FROM task WHERE id = ?1", **t);
    if (!dated) return dated.error();
    if (dated->value_or(0)) return false;
    // A placeholder made for references that arrived first: they move to
    // the local row, which takes its place.
    for (std::string_view sql : {"UPDATE track SET task_id = ?1 WHERE task_id = ?2",
                                 "UPDATE routine_log SET task_id = ?1 WHERE task_id = ?2",
                                 "UPDATE task SET dropped_under = ?1 WHERE dropped_under = ?2",
                                 "UPDATE task SET dropped_by = ?1 WHERE dropped_by = ?2"})
      if (auto s = db.run(sql, from_id, **t); !s) return s.error();
    // The delete has to follow the updates above, or references would be left pointing to a row
    // that no longer exists.
    if (auto s = db.run("DELETE FROM task WHERE id = ?1", **t); !s) return s.error();
  }
  auto had_at = read_reg(db, "t", to, "at");
  if (!had_at) return had_at.error();
  // Without a placement from the account, `to` receives copies of the local registers, stamped
  // with this moment and this device. With one, the account's registers stand and nothing is
  // copied over them. The copy must run before `from` is marked gone, or that mark would be copied
  // to `to` as well.
  if (!*had_at) {
    auto fields = pairs(db, "SELECT field, val FROM sync_reg WHERE uid = ?1 AND kind = 't'", from);
    if (!fields) return fields.error();
    for (const auto& [field, val] : *fields) {
      Reg r;
      r.kind = "t";
      r.uid = std::string(to);
      r.field = field;
      r.ms = now;
      r.dev = w.device;
      r.val = val;
      if (auto s = put_reg(db, r, true); !s) return s.error();
    }
  }
  // The row id does not change, so tracks, logs and dropped tasks that point to it by id stay
  // attached.
  if (auto s = db.run("UPDATE task SET uid = ?2 WHERE id = ?1", from_id, to); !s) return s.error();
  if (*had_at)
    if (auto s = fill_task_fields(w, to); !s) return s.error();
  if (auto r = set_reg(w, false, now, "t", from, "gone", true, json(false)); !r) return r.error();

  LineCache cache(db);
  auto below = lines_where(db, "under", from);
  if (!below) return below.error();
  for (const std::string& uid : *below) {
    auto unit = unit_of(cache, uid);
    if (!unit) return unit.error();
    if (!*unit || (*unit)->under != from) continue;
    // Only the parent in the placement changes; the day and the order key are written back as they
    // were, so the line keeps its place.
    const json at = json::array({(*unit)->day, std::string(to), (*unit)->order});
    if (auto r = set_reg(w, false, now, (*unit)->task ? "t" : "l", uid, "at", at, json()); !r) return r.error();
  }
  if (auto s = touched_days(cache, std::string(from), days); !s) return s.error();
  {
    // The first cache may still hold lines as they were under `from`. A new one is needed to see
    // them under `to`.
    LineCache fresh(db);
    if (auto s = touched_days(fresh, std::string(to), days); !s) return s.error();
  }

  // The logs, tracks and dropped tasks still hold the same task id, but the uid behind it is now
  // another. They are captured again so that their registers follow the new uid.
  auto logs = column(db, "SELECT routine_id || '/' || date FROM routine_log WHERE task_id = ?1", from_id);
  if (!logs) return logs.error();
  for (const std::string& log : *logs)
    if (auto s = capture_log(w, log, false, now); !s) return s.error();
  auto tracks = column(db, "SELECT uid FROM track WHERE task_id = ?1 AND uid IS NOT NULL", from_id);
  if (!tracks) return tracks.error();
  for (const std::string& uid : *tracks)
    if (auto s = capture_track(w, uid, false, now); !s) return s.error();
  auto dropped =
      column(db, "SELECT uid FROM task WHERE (dropped_by = ?1 OR dropped_under = ?1) AND uid IS NOT NULL", from_id);
  if (!dropped) return dropped.error();
  for (const std::string& uid : *dropped)
    if (auto s = capture_task(w, uid, false, now); !s) return s.error();
  return true;
}

}  // namespace corvane::sync::state
