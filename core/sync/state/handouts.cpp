// Routines and their hand-outs as registers. A routine's hand-out on a day
// is a task every device makes under the same derived uid, so two devices
// handing out the same routine agree on one task; a recorded choice of
// another task for that day ('g' register) wins over the derived one.
#include <optional>

#include "core/sync/state/apply.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/json.h"
#include "core/sync/state/keyspace.h"
#include "core/sync/state/records.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

// Carries routines and their daily hand-outs between the local tables and the registers. The
// capture functions read a table row and write registers, the apply functions rebuild rows from
// registers, and the remaining ones work out which task stands for a routine on a day. Rows refer
// to each other by local ids, registers by uids, a hand-out's uid being the routine's uid, "/" and
// the date. A routine's `gone` register holds true for a deletion, or the uid of the routine it
// was folded into.
const json kUnset = "unset";

// (before, after) the first "/", or none without one.
std::optional<std::pair<std::string, std::string>> split_slash(std::string_view id) {
  const std::size_t at = id.find('/');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(id.substr(0, at)), std::string(id.substr(at + 1))};
}

// A `gone` that names another routine does not count here, nor does one whose stamp is 0 or less.
bool gone_true(const std::optional<Reg>& reg) { return reg && reg->ms > 0 && reg->val == "true"; }

store::Result<std::int64_t> stamp_of(const Writer& w, std::string_view uid, std::string_view field, bool import,
                                     std::int64_t ms) {
  // Only an import with a stamp other than 1 looks for a stamp of the field's own; it falls back
  // to 1 when early_ms has none.
  if (!import || ms == 1) return ms;
  auto early = early_ms(w.db, uid, field);
  if (!early) return early.error();
  return early->value_or(1);
}

}  // namespace

// The uid depends on nothing but these three texts and their order. Changing any of them would
// make this device derive other uids than the rest, and hand-outs already made would no longer be
// recognised by the comparisons below.
std::string handout_uid(std::string_view routine, std::string_view date) {
  return crypt::derived_id({"handout", routine, date});
}

// Works from the table's present state: with a row, its six fields are written as registers;
// without one, the routine counts as deleted and `gone` is written instead.
store::Status capture_routine(const Writer& w, std::string_view uid, bool import, std::int64_t ms) {
  struct Row {
    std::string text, rule;
    std::optional<std::string> remind;
    std::int64_t minutes = 0;
    bool paused = false, muted = false;
  };
  std::optional<Row> row;
  {
    auto q = w.db.prepare("SELECT text, rule, remind, minutes, paused, muted FROM routine WHERE uid = ?1");
    if (!q) return q.error();
    q->bind(1, uid);
    auto found = q->step();
    if (!found) return found.error();
    if (*found)
      row = Row{q->text(0), q->text(1), q->opt_text(2), q->int64(3), q->int64(4) != 0, q->int64(5) != 0};
  }
  const Mode mode = import ? Mode::Import : Mode::Capture;
  if (row) {
    const std::pair<std::string_view, json> fields[] = {
        {"text", row->text},
        {"rule", row->rule},
        {"rem", row->remind ? json(*row->remind) : json()},
        {"min", row->minutes},
        {"paused", row->paused},
        {"mute", row->muted},
    };
    for (const auto& [field, value] : fields) {
      // Asked for field by field, since on import the fields of one routine may carry different
      // stamps.
      auto stamp = stamp_of(w, uid, field, import, ms);
      if (!stamp) return stamp.error();
      if (auto s = set_reg(w, mode == Mode::Import, *stamp, "r", uid, field, value, kUnset); !s) return s.error();
    }
    return {};
  }
  auto text = read_reg(w.db, "r", uid, "text");
  if (!text) return text.error();
  if (!*text) return {};  // never registered: nothing to take back
  // Routines folded into this one are deleted with it: their `gone` changes from this uid to true,
  // so they no longer point to a routine that is itself gone.
  auto folded = routines_gone_into(w.db, uid);
  if (!folded) return folded.error();
  folded->emplace_back(uid);
  for (const std::string& r : *folded)
    if (auto s = set_reg(w, import, ms, "r", r, "gone", true, false); !s) return s.error();
  return {};
}

store::Result<std::vector<std::string>> routines_gone_into(store::Connection& db, std::string_view uid) {
  auto q = db.prepare("SELECT uid FROM sync_reg WHERE kind = 'r' AND field = 'gone' AND val = ?1");
  if (!q) return q.error();
  // Values are stored as JSON text, so the uid is compared with its quotes: r1 is looked up as
  // "r1". Only routines pointing directly at this uid are found, not those folded into one of
  // them.
  q->bind(1, compact(json(std::string(uid))));
  auto uids = q->texts();
  return uids;
}

// Follows a single step: if A was folded into B and B into C, the answer for A is B. With A's
// `gone` naming B at 20, a deletion of B at 10 gives none, while one at 30 still gives B.
store::Result<std::optional<std::string>> replaced_by(store::Connection& db, std::string_view uid) {
  using Answer = std::optional<std::string>;
  auto gone = read_reg(db, "r", uid, "gone");
  if (!gone) return gone.error();
  if (!*gone || (*gone)->ms <= 0) return Answer();
  auto value = parse_json((*gone)->val);
  if (!value || !value->is_string()) return Answer();
  std::string other = value->get<std::string>();
  auto theirs = read_reg(db, "r", other, "gone");
  if (!theirs) return theirs.error();
  // A routine that was itself deleted before this one was folded into it
  // takes nothing over.
  if (gone_true(*theirs) && (*theirs)->ms < (*gone)->ms) return Answer();
  return Answer(std::move(other));
}

store::Status apply_routine(store::Connection& db, std::string_view uid) {
  auto gone = read_reg(db, "r", uid, "gone");
  if (!gone) return gone.error();
  auto replaced = replaced_by(db, uid);
  if (!replaced) return replaced.error();
  // A routine whose `gone` names one that was deleted earlier passes this line and keeps its row,
  // since replaced_by gives none for it.
  if (gone_true(*gone) || *replaced) return db.run("DELETE FROM routine WHERE uid = ?1", uid);

  json v[6];
  const char* names[6] = {"text", "rule", "rem", "min", "paused", "mute"};
  for (int i = 0; i < 6; ++i) {
    auto value = read_json(db, "r", uid, names[i]);
    if (!value) return value.error();
    v[i] = std::move(*value);
  }
  // Text and rule are required. Until both have arrived no row is made, and an existing row stays
  // as it is.
  if (!v[0].is_string() || !v[1].is_string()) return {};
  const std::optional<std::string> remind = v[2].is_string() ? std::optional(v[2].get<std::string>()) : std::nullopt;
  // The other fields have fallbacks: no reminder, 30 minutes, not paused, not muted.
  const std::int64_t minutes = json_int(v[3]).value_or(30);
  const std::int64_t paused = v[4] == json(true), muted = v[5] == json(true);
  if (auto s = db.run(
          "INSERT INTO routine(uid, text, rule, remind, minutes, paused, muted) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
          "ON CONFLICT(uid) DO UPDATE SET text = ?2, rule = ?3, remind = ?4, minutes = ?5, paused = ?6, muted = ?7",
          uid, v[0].get<std::string>(), v[1].get<std::string>(), remind, minutes, paused, muted);
      !s)
    return s;
  // The row's local id may be new if the routine was deleted and has come back, so tasks that hold
  // a link are pointed at the present row. Tasks without a link stay without one.
  if (auto s = db.run(
          "UPDATE task SET routine_id = (SELECT id FROM routine WHERE uid = ?1) WHERE routine_uid = ?1 AND routine_id "
          "IS NOT NULL",
          uid);
      !s)
    return s;
  // Gathered before any is applied, so that the query is finished when apply_handout starts
  // writing.
  std::vector<std::string> handouts;
  {
    // "0" is the character right after "/", so the range holds just the uids that begin with this
    // routine's uid and a slash: for r1 it takes in "r1/..." but neither "r10/..." nor "r12/...".
    auto q = db.prepare("SELECT uid FROM sync_reg WHERE kind = 'g' AND uid > ?1 || '/' AND uid < ?1 || '0'");
    if (!q) return q.error();
    q->bind(1, uid);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      handouts.push_back(q->text(0));
    }
  }
  // apply_handout writes nothing while the routine has no row, so hand-outs that came before their
  // routine get their log rows here.
  for (const std::string& g : handouts)
    if (auto s = apply_handout(db, g); !s) return s;
  return {};
}

// `log_id` is the routine's local id, "/" and the date. The join turns local ids into uids, as
// other devices do not share them; without a log row or its routine nothing is recorded.
store::Status capture_log(const Writer& w, std::string_view log_id, bool import, std::int64_t ms) {
  auto parts = split_slash(log_id);
  if (!parts) return {};
  const auto& [routine_id, date] = *parts;
  std::optional<std::pair<std::string, std::optional<std::string>>> row;
  {
    auto q = w.db.prepare(
        "SELECT r.uid, (SELECT uid FROM task k WHERE k.id = l.task_id) FROM routine_log l JOIN routine r ON r.id = "
        "l.routine_id\n"
        "WHERE l.routine_id = CAST(?1 AS INTEGER) AND l.date = ?2");
    if (!q) return q.error();
    q->bind_all(routine_id, date);
    auto found = q->step();
    if (!found) return found.error();
    if (*found && !q->is_null(0)) row = std::pair{q->text(0), q->opt_text(1)};
  }
  if (!row) return {};
  const std::string uid = row->first + "/" + date;
  const std::optional<std::string>& task = row->second;
  if (task && *task == handout_uid(row->first, date)) {
    // Every device that hands the routine out makes this task with this
    // stamp, so a recorded choice of another task for the day wins.
    const std::int64_t stamp = import ? ms : day_floor_ms(date);
    return status_of(set_reg(w, import, stamp, "g", uid, "task", *task, json()));
  }
  // Kept at least one above the stamp of the derived task. With a day floor of 1000, a choice made
  // at 400 is stamped 1001, and one made at 5000 keeps 5000.
  const std::int64_t stamp = import ? ms : std::max(ms, day_floor_ms(date) + 1);
  // A log row without a task is recorded as an empty text, which apply_handout turns back into a
  // null task_id.
  return status_of(set_reg(w, import, stamp, "g", uid, "task", task.value_or(""), json()));
}

store::Status apply_handout(store::Connection& db, std::string_view uid) {
  auto parts = split_slash(uid);
  if (!parts) return {};
  const auto& [first, date] = *parts;
  // This prefix marks the closed day rather than a routine. The setting only moves forward, by
  // text comparison: a date that is not greater than the stored one changes nothing.
  if (first == kClosedDay)
    return db.run("INSERT INTO setting(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2 WHERE value "
                  "< ?2",
                  "closed_day", date);
  auto task = read_json(db, "g", uid, "task");
  if (!task) return task.error();
  std::optional<std::int64_t> id;
  if (task->is_string() && !task->get_ref<const std::string&>().empty()) {
    auto row = task_row(db, task->get<std::string>());
    if (!row) return row.error();
    id = *row;
  }
  // Selecting from `routine` both finds the local id and makes this a no-op when the routine has
  // no row.
  return db.run(
      "INSERT INTO routine_log(routine_id, date, task_id) SELECT id, ?2, ?3 FROM routine WHERE uid = ?1\n"
      "ON CONFLICT(routine_id, date) DO UPDATE SET task_id = ?3",
      first, date, id);
}

// Gives the task that stands in place of `task` for the day, or none when nothing displaces it. A
// recorded choice is looked at first, then the derived task of the routine that took this one
// over.
store::Result<std::optional<std::string>> handout_of(store::Connection& db, std::string_view routine,
                                                     std::string_view date, std::string_view task) {
  using Answer = std::optional<std::string>;
  auto replaced = replaced_by(db, routine);
  if (!replaced) return replaced.error();
  // For a folded routine the choice is looked up under the routine that replaced it.
  const std::string r = replaced->value_or(std::string(routine));
  auto chosen = read_json(db, "g", r + "/" + std::string(date), "task");
  if (!chosen) return chosen.error();
  if (chosen->is_string() && !chosen->get_ref<const std::string&>().empty()) {
    if (chosen->get_ref<const std::string&>() == task) return Answer();
    return Answer(chosen->get<std::string>());
  }
  // An empty choice counts as no choice, so for a routine that was not folded the given task
  // stays.
  if (!*replaced) return Answer();
  std::string candidate = handout_uid(r, date);
  if (candidate == task) return Answer();
  // The other routine's derived task counts only once it has an `at` register; a uid that can
  // merely be computed must not displace an existing task.
  auto at = read_reg(db, "t", candidate, "at");
  if (!at) return at.error();
  if (!*at) return Answer();
  return Answer(std::move(candidate));
}

store::Result<bool> handout_replaced_by(store::Connection& db, std::string_view task, std::string_view date,
                                        const json& rout) {
  if (!rout.is_string()) return false;
  const std::string& routine = rout.get_ref<const std::string&>();
  // Only the task derived for this routine and date can be displaced. A task chosen by hand, or a
  // date other than its hand-out day, gives a different uid and so false.
  if (handout_uid(routine, date) != task) return false;
  auto other = handout_of(db, routine, date, task);
  if (!other) return other.error();
  return other->has_value();
}

store::Result<bool> handout_replaced(store::Connection& db, std::string_view task, std::string_view date) {
  auto rout = read_json(db, "t", task, "rout");
  if (!rout) return rout.error();
  return handout_replaced_by(db, task, date, *rout);
}

// Each row is a task uid and its routine's uid; the first task in row order that matches its own
// derivation is returned.
std::optional<std::string> derived_handout_in(const std::vector<std::pair<std::string, std::string>>& rows,
                                              std::string_view date) {
  for (const auto& [task, routine] : rows)
    if (task == handout_uid(routine, date)) return task;
  return std::nullopt;
}

}  // namespace corvane::sync::state
