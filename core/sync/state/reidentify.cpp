// Re-identifying routines: a routine made here and the same routine already
// in the registers under another device's uid would otherwise both live on
// after the first import. The local one takes the registers' uid, and its
// hand-outs the uids they would have had under it.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/rules/routine.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/join/import.h"
#include "core/sync/state/json.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {
namespace {

struct Candidate {
  std::string uid, text, rule;  // text and rule as their registers' JSON texts
};

struct Local {
  std::string uid, text, rule;
};

// A register's JSON string value; none for anything else.
std::optional<std::string> json_string(std::string_view val) {
  auto v = parse_json(val);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Two rules fit when both are unreadable or both read and are equal.
bool rules_fit(const std::optional<routine::Rule>& a, const std::optional<routine::Rule>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// The first candidate not yet taken with the local text and a fitting rule.
const Candidate* match_routine(const std::vector<Candidate>& candidates, const std::set<std::string>& taken,
                               const std::string& text, const std::optional<routine::Rule>& rule) {
  for (const Candidate& c : candidates) {
    if (taken.contains(c.uid)) continue;
    auto candidate_text = json_string(c.text);
    if (!candidate_text || *candidate_text != text) continue;
    auto rule_text = json_string(c.rule);
    const std::optional<routine::Rule> candidate_rule = rule_text ? routine::Rule::read(*rule_text) : std::nullopt;
    if (rules_fit(rule, candidate_rule)) return &c;
  }
  return nullptr;
}

store::Result<std::vector<Candidate>> candidates(store::Connection& db) {
  auto q = db.prepare(
      "SELECT t.uid, t.val, r.val FROM sync_reg t JOIN sync_reg r ON r.uid = t.uid AND r.kind = 'r' AND r.field = "
      "'rule'\n"
      "  WHERE t.kind = 'r' AND t.field = 'text' AND NOT EXISTS(SELECT 1 FROM routine o WHERE o.uid = t.uid)\n"
      "  AND NOT EXISTS(SELECT 1 FROM sync_reg g WHERE g.uid = t.uid AND g.kind = 'r' AND g.field = 'gone' AND "
      "g.val <> 'false')");
  if (!q) return q.error();
  std::vector<Candidate> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back({q->text(0), q->text(1), q->text(2)});
  }
  q->reset();
  return out;
}

store::Result<std::vector<Local>> locals(store::Connection& db) {
  auto q = db.prepare("SELECT uid, text, rule FROM routine");
  if (!q) return q.error();
  std::vector<Local> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back({q->text(0), q->text(1), q->text(2)});
  }
  q->reset();
  return out;
}

store::Result<bool> uid_free(store::Connection& db, std::string_view uid) {
  auto free = db.query_int("SELECT NOT EXISTS(SELECT 1 FROM task WHERE uid = ?1)", uid);
  if (!free) return free.error();
  return free->value_or(0) != 0;
}

struct TaskOf {
  std::int64_t id;
  std::optional<std::string> uid;
  std::string date;
};

// Moves the routine's hand-outs made under the old uid to the uids they
// have under the new one, where those are free.
store::Status move_handouts(store::Connection& db, const std::string& old_uid, const std::string& new_uid,
                            std::set<std::string>& matched) {
  auto q = db.prepare("SELECT id, uid, date FROM task WHERE routine_uid = ?1");
  if (!q) return q.error();
  q->bind(1, new_uid);
  std::vector<TaskOf> rows;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    rows.push_back({q->int64(0), q->opt_text(1), q->text(2)});
  }
  q->reset();
  for (const TaskOf& row : rows) {
    if (!row.uid || *row.uid != crypt::derived_id({"handout", old_uid, row.date})) continue;
    const std::string moved = crypt::derived_id({"handout", new_uid, row.date});
    auto free = uid_free(db, moved);
    if (!free) return free.error();
    if (!*free) continue;
    if (auto s = db.run("UPDATE task SET uid = ?2 WHERE id = ?1", row.id, moved); !s) return s;
    auto placed = read_reg(db, "t", moved, "at");
    if (!placed) return placed.error();
    if (*placed) matched.insert(moved);
  }
  return {};
}

}  // namespace

store::Status reidentify(store::Connection& db, std::set<std::string>& matched) {
  auto found = candidates(db);
  if (!found) return found.error();
  auto routines = locals(db);
  if (!routines) return routines.error();
  std::set<std::string> taken;
  for (const Local& local : *routines) {
    auto own = read_reg(db, "r", local.uid, "text");
    if (!own) return own.error();
    if (*own) continue;
    const Candidate* c = match_routine(*found, taken, local.text, routine::Rule::read(local.rule));
    if (!c) continue;
    const std::string& to = c->uid;
    taken.insert(to);
    if (auto s = db.run("UPDATE routine SET uid = ?2 WHERE uid = ?1", local.uid, to); !s) return s;
    if (auto s = db.run("UPDATE OR REPLACE sync_early SET uid = ?2 WHERE uid = ?1", local.uid, to); !s) return s;
    if (auto s = db.run("UPDATE task SET routine_uid = ?2 WHERE routine_uid = ?1", local.uid, to); !s) return s;
    if (auto s = move_handouts(db, local.uid, to, matched); !s) return s;
  }
  return {};
}

}  // namespace corvane::sync::state
