/*
 * Reads a task's row as named JSON fields and carries them into registers of kind 't'. task_fields
 * is the common source: capture_task stamps and writes its result, fill_task_fields writes only
 * what the registers lack, and task_differs compares it with what they hold. The drop value leans
 * on the registers too, since its list of uids is reused from there. In the other direction,
 * wipe_purged picks the tasks whose drop register marks a purge and wipe_registers blanks their
 * texts. An error returns at once, and registers already written are not undone here.
 */
#include "core/sync/state/task_fields.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/doc.h"
#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/records.h"
#include "core/sync/state/state.h"
#include "core/sync/state/times.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

// An empty optional becomes JSON null, so a missing time stays distinct from a stored 0.
json opt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(); }
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// The uids removed together in one removal: the task removed first, then
// the others in position order.
store::Result<json> removed_with(store::Connection& db, std::int64_t head, std::int64_t dropped_at) {
  // `id <> ?1` is 0 for the head and 1 for the others, which is what sorts the head first.
  // Matching dropped_at as well leaves out tasks that point to the same head but were removed at
  // another moment.
  auto q = db.prepare(
      "SELECT uid FROM task WHERE (id = ?1 OR dropped_by = ?1) AND dropped_at IS ?2 AND uid IS NOT NULL ORDER BY id "
      "<> ?1, pos");
  if (!q) return q.error();
  q->bind_all(head, dropped_at);
  json uids = json::array();
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    uids.push_back(q->text(0));
  }
  return uids;
}

// The drop value: the seven elements from the row, and the eighth reused
// from the register when the first seven are unchanged.
store::Result<json> drop_value(store::Connection& db, std::string_view uid, json head, std::int64_t id,
                               std::int64_t dropped_at) {
  // Reusing the stored list keeps the value stable: if a task of the group changes later, a fresh
  // query could return fewer uids and the register would look changed although this task's own
  // removal did not.
  auto stored = read_json(db, "t", uid, "drop");
  if (!stored) return stored.error();
  // The size test must come before the comparison, which reads seven stored elements, and before
  // index 7 is taken. `head` arrives with exactly seven.
  if (stored->is_array() && stored->size() == 8 &&
      std::equal(head.begin(), head.end(), stored->begin(), stored->begin() + 7)) {
    head.push_back((*stored)[7]);
    return head;
  }
  auto uids = removed_with(db, id, dropped_at);
  if (!uids) return uids.error();
  head.push_back(std::move(*uids));
  return head;
}

bool is_default(const TaskField& f) { return compact(f.value) == compact(f.default_value); }

// The writer, or none while sync was never set up here.
store::Result<std::optional<Writer>> writer_if_imported(store::Connection& db) {
  auto imported = kv_get(db, "imported");
  if (!imported) return imported.error();
  if (!*imported) return std::optional<Writer>();
  auto w = writer(db);
  if (!w) return w.error();
  return std::optional<Writer>(std::move(*w));
}

}  // namespace

// Runs in two steps: the row is copied into locals, then the fields are built from them. The inner
// block ends the row query before drop_value starts queries of its own.
store::Result<std::vector<TaskField>> task_fields(store::Connection& db, std::string_view uid) {
  std::vector<TaskField> fields;
  std::optional<std::int64_t> done, rem, start, minutes, dropped_at;
  std::int64_t added = 0, pos = 0, head = 0;
  std::string note, link, date, dropped, text;
  std::optional<std::string> rout, by, under, place;
  bool muted = false;
  {
    // Row ids are local, so dropped_by and dropped_under are turned into uids. A purged row gives
    // '' for `dropped`. The coalesce finds the head of the removal: a row with id 9 and dropped_by
    // 4 gives 4, and row 4 itself, with no dropped_by, also gives 4.
    auto q = db.prepare(
        "SELECT added_at, done_at, remind_at, start, minutes, note, link, muted, routine_uid, date, pos, dropped_at, "
        "CASE WHEN purged_at IS NULL THEN dropped ELSE '' END, (SELECT uid FROM task b WHERE b.id = t.dropped_by), "
        "(SELECT uid FROM task u WHERE u.id = t.dropped_under), text, coalesce(dropped_by, id), place "
        "FROM task t WHERE uid = ?1 AND date <> ''");
    if (!q) return q.error();
    q->bind(1, uid);
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) return fields;
    added = q->int64(0);
    done = q->opt_int64(1);
    rem = q->opt_int64(2);
    start = q->opt_int64(3);
    minutes = q->opt_int64(4);
    note = q->text(5);
    link = q->text(6);
    muted = q->int64(7) != 0;
    rout = q->opt_text(8);
    date = q->text(9);
    pos = q->int64(10);
    dropped_at = q->opt_int64(11);
    dropped = q->text(12);
    by = q->opt_text(13);
    under = q->opt_text(14);
    text = q->text(15);
    head = q->int64(16);
    place = q->opt_text(17);
  }
  // Stays null, the field's default, for a task that is not dropped.
  json drop;
  if (dropped_at) {
    // The order of these elements is a stored format: wipe_registers blanks positions 2
    // (`dropped`) and 6 (`text`) by index, and drop_value compares all seven in place.
    auto d = drop_value(db, uid, json::array({date, *dropped_at, dropped, opt(by), opt(under), pos, text}), head,
                        *dropped_at);
    if (!d) return d.error();
    drop = std::move(*d);
  }
  fields.push_back({"done", opt(done), json()});
  fields.push_back({"rem", opt(rem), json()});
  // Start and minutes share one register, so they win or lose together. The test is for presence,
  // not for zero: a start of 0 without minutes gives [0, null], and only when both are missing is
  // the slot null.
  fields.push_back({"slot", start || minutes ? json::array({opt(start), opt(minutes)}) : json(), json()});
  fields.push_back({"note", note, ""});
  fields.push_back({"link", link, ""});
  fields.push_back({"mute", muted, false});
  fields.push_back({"rout", opt(rout), json()});
  fields.push_back({"drop", std::move(drop), json()});
  // The value is a number and the default null, so this field never counts as being at its
  // default.
  fields.push_back({"added", added, json()});
  fields.push_back({"place", opt(place), json()});
  return fields;
}

namespace {

// For tests: whether a register read before the writes reads as read_reg
// reads it now.
store::Status check_known(store::Connection& db, std::string_view uid, std::string_view field, const Reg* known) {
  auto now = read_reg(db, "t", uid, field);
  if (!now) return now.error();
  const Reg* read = *now ? &**now : nullptr;
  // With both present the registers are compared member by member; otherwise they agree only if
  // both pointers are null, meaning no register either time.
  note_shortcut(read && known ? read->field == known->field && read->uid == known->uid && read->kind == known->kind &&
                                    read->ms == known->ms && read->dev == known->dev && read->val == known->val
                              : read == known);
  return {};
}

}  // namespace

// The stamp and mode come from handout_ms once, before any write, so writing the "added" register
// midway cannot shift the stamps of the fields after it. In import mode each field then looks for
// its own earlier time; in capture mode only a routine's task that is not the hand-out deviates
// from the common stamp.
store::Status capture_task(const Writer& w, std::string_view uid, bool import, std::int64_t now) {
  auto stamp = handout_ms(w.db, uid, import, now);
  if (!stamp) return stamp.error();
  const auto [mode, t] = *stamp;

  // A routine's task that is not the day's hand-out is stamped after the
  // hand-out's registers, so that it wins over them on every device.
  std::optional<std::string> handout;
  {
    auto q = w.db.prepare("SELECT routine_uid, date FROM task WHERE uid = ?1 AND routine_uid IS NOT NULL");
    if (!q) return q.error();
    q->bind(1, uid);
    auto row = q->step();
    if (!row) return row.error();
    if (*row) {
      std::string h = handout_uid(q->text(0), q->text(1));
      // Left empty when the task is the hand-out itself, whose stamp handout_ms has already
      // settled.
      if (h != uid) handout = std::move(h);
    }
  }
  std::optional<HandOutDate> own;
  if (mode == Mode::Import) {
    auto h = handout_date(w.db, uid);
    if (!h) return h.error();
    own = *h;
  }

  auto fields = task_fields(w.db, uid);
  if (!fields) return fields.error();
  // A change here reads the task's registers in one go: each field's write
  // below touches its own register only.
  std::optional<std::map<std::string, Reg, std::less<>>> stored;
  if (mode == Mode::Capture) {
    auto regs = read_task_regs(w.db, uid);
    if (!regs) return regs.error();
    stored = std::move(*regs);
  }
  // The registers read above are valid only for the first write of a field. A name that came up
  // twice would take the set_reg path below, which is not given the old copy.
  std::vector<std::string_view> written;
  for (const TaskField& f : *fields) {
    std::int64_t n = t;
    // An import stamp of 1 or less is used as given. Above that, the field takes its sync_early
    // time if there is one, and otherwise the time the task counts as added.
    if (mode == Mode::Import && t > 1) {
      auto early = early_ms(w.db, uid, f.name);
      if (!early) return early.error();
      if (*early) {
        n = **early;
      } else {
        auto added = added_ms(w.db, uid);
        if (!added) return added.error();
        n = *added;
      }
    } else if (mode == Mode::Capture && handout) {
      auto theirs = read_reg(w.db, "t", *handout, f.name);
      if (!theirs) return theirs.error();
      // One past the hand-out's register for the same field, unless the common stamp is later:
      // with theirs at 5000, a `t` of 4000 becomes 5001 and a `t` of 6000 stays.
      if (*theirs) n = std::max((*theirs)->ms + 1, t);
    }
    // A hand-out's field without an early time lands exactly on its day's floor. If it also holds
    // its default, it goes one millisecond lower, so that it loses to a real value that another
    // device stamped at the floor. The `n > 1` test keeps the stamp at 1 or more.
    if (mode == Mode::Import && own && n > 1 && n == day_floor_ms(own->date) && is_default(f)) --n;
    if (stored && std::find(written.begin(), written.end(), f.name) == written.end()) {
      written.push_back(f.name);
      auto it = stored->find(f.name);
      const Reg* known = it == stored->end() ? nullptr : &it->second;
      if (checking_shortcuts())
        if (auto s = check_known(w.db, uid, f.name, known); !s) return s;
      if (auto s = set_read_reg(w, n, "t", uid, f.name, f.value, f.default_value, known); !s) return s.error();
      continue;
    }
    if (auto s = set_reg(w, mode == Mode::Import, n, "t", uid, f.name, f.value, f.default_value); !s)
      return s.error();
  }
  return {};
}

store::Status fill_task_fields(const Writer& w, std::string_view uid) {
  auto fields = task_fields(w.db, uid);
  if (!fields) return fields.error();
  const std::int64_t now = store::now_ms();
  for (const TaskField& f : *fields) {
    if (f.name == "drop" || f.name == "added" || is_default(f)) continue;
    auto stored = read_json(w.db, "t", uid, f.name);
    if (!stored) return stored.error();
    // A register with a value of its own is kept even where the row disagrees: a note of "" is
    // filled from the row, while one that reads "eggs" stays.
    if (!stored->is_null() && compact(*stored) != compact(f.default_value)) continue;
    if (auto s = set_reg(w, false, now, "t", uid, f.name, f.value, f.default_value); !s) return s.error();
  }
  return {};
}

// A uid without a dated row yields no fields, so the answer is then false.
store::Result<bool> task_differs(store::Connection& db, std::string_view row_uid, std::string_view reg_uid) {
  auto fields = task_fields(db, row_uid);
  if (!fields) return fields.error();
  for (const TaskField& f : *fields) {
    if (f.name == "drop" || f.name == "added") continue;
    auto reg = read_reg(db, "t", reg_uid, f.name);
    if (!reg) return reg.error();
    // A missing register stands for the field's default, an unparsable one for null.
    const json theirs = *reg ? parse_json((*reg)->val).value_or(json()) : f.default_value;
    if (f.name == "done") {
      // Only whether the task is done counts here; two different completion times are no
      // difference.
      if (theirs.is_null() != f.value.is_null()) return true;
    } else if (theirs != f.value) {
      return true;
    }
  }
  return false;
}

// Returns whether one of the blanked texts was found in the shared document's history. Before
// import there is no writer, so nothing is blanked and the answer is false.
store::Result<bool> wipe_registers(store::Connection& db, const std::vector<std::string>& uids) {
  auto w = writer_if_imported(db);
  if (!w) return w.error();
  if (!*w) return false;
  // Whether a text went out in a change of the shared document, which
  // keeps every change it holds; read once, on first need.
  bool shared = false;
  std::optional<doc::Doc> history;
  auto in_history = [&](const std::string& kind, const std::string& line) -> store::Result<bool> {
    if (!history) {
      auto loaded = doc::load(db);
      if (!loaded) return loaded.error();
      history.emplace(std::move(*loaded));
    }
    return doc::contains(*history, doc::key(kind, line, "s"));
  };
  const Writer& writer = **w;
  const std::int64_t now = store::now_ms();
  for (const std::string& uid : uids) {
    std::vector<std::pair<std::string, std::string>> texts;  // (kind, uid) of the lines and the task
    {
      // Finds the lines that went with the task. They are gathered before any blanking, so the
      // query on sync_reg has finished when set_reg is first called.
      auto q = db.prepare("SELECT uid FROM sync_reg WHERE kind = 'l' AND field = 'gone' AND under = ?1");
      if (!q) return q.error();
      q->bind(1, uid);
      for (;;) {
        auto row = q->step();
        if (!row) return row.error();
        if (!*row) break;
        texts.emplace_back("l", q->text(0));
      }
    }
    texts.emplace_back("t", uid);
    for (const auto& [kind, line] : texts) {
      auto s = read_reg(db, kind, line, "s");
      if (!s) return s.error();
      // Only texts that have a register are blanked; none is created just to be empty.
      if (!*s) continue;
      // One hit settles the answer, so later texts skip the lookup but are still blanked.
      if (!shared) {
        auto held = in_history(kind, line);
        if (!held) return held.error();
        shared = *held;
      }
      if (auto r = set_reg(writer, false, now, kind, line, "s", "", json()); !r) return r.error();
    }
    const std::pair<std::string_view, json> blanks[] = {{"note", ""}, {"link", ""}, {"place", json()}};
    for (const auto& [field, value] : blanks) {
      auto reg = read_reg(db, "t", uid, field);
      if (!reg) return reg.error();
      if (*reg)
        if (auto r = set_reg(writer, false, now, "t", uid, field, value, value); !r) return r.error();
    }
    auto drop = read_reg(db, "t", uid, "drop");
    if (!drop) return drop.error();
    // An already purged drop is left alone, so a second wipe does not stamp it again.
    if (!*drop || is_purged_drop((*drop)->val)) continue;
    json value = parse_json((*drop)->val).value_or(json());
    // Date, times, uids and position survive; only the two text elements are emptied, and the list
    // of uids, if present, stays.
    if (value.is_array() && value.size() >= 7) {
      value[2] = "";
      value[6] = "";
    } else {
      // Nothing to keep of what the register held: the mark alone, dated
      // from the row.
      auto q = db.prepare("SELECT date, coalesce(dropped_at, removed_at, 0), pos FROM task WHERE uid = ?1");
      if (!q) return q.error();
      q->bind(1, uid);
      auto row = q->step();
      if (!row) return row.error();
      value = json::array({*row ? json(q->text(0)) : json(""), *row ? q->int64(1) : 0, "", json(), json(),
                           *row ? q->int64(2) : 0, "", json::array({uid})});
    }
    if (auto r = set_reg(writer, false, now, "t", uid, "drop", value, json()); !r) return r.error();
  }
  return shared;
}

// Takes line uids as well as task uids: a line's "gone" register holds the uid of its task, and a
// uid without one is tried as a task directly.
store::Status wipe_purged(store::Connection& db, const std::set<std::string>& uids) {
  std::vector<std::string> purged;
  for (const std::string& uid : uids) {
    std::string task = uid;
    auto gone = read_reg(db, "l", uid, "gone");
    if (!gone) return gone.error();
    if (*gone) {
      auto v = parse_json((*gone)->val);
      // A "gone" value that is not a string names no task, so there is nothing to follow.
      if (!v || !v->is_string()) continue;
      task = v->get<std::string>();
    }
    auto drop = read_reg(db, "t", task, "drop");
    if (!drop) return drop.error();
    if (*drop && is_purged_drop((*drop)->val)) purged.push_back(task);
  }
  // Several lines can lead to the same task; without this it would be blanked once for each of
  // them.
  std::sort(purged.begin(), purged.end());
  purged.erase(std::unique(purged.begin(), purged.end()), purged.end());
  auto wiped = wipe_registers(db, purged);
  if (!wiped) return wiped.error();
  return {};
}

}  // namespace corvane::sync::state
