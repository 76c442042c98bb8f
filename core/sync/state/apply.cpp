/*
 * Turns the registers in sync_reg into task rows and day texts. apply_task writes one task's
 * registers into its row: plain fields first, then the removal, then the purge. apply_days does
 * that for the given tasks, rebuilds the given days from their lines, matches the checkboxes to
 * uids and rows, removes rows that fell out, and only then writes the shown rows and stores the
 * days. No transaction is opened here, so after an error the earlier writes stand unless the
 * caller rolls back.
 */
#include "core/sync/state/apply.h"

#include <charconv>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/day_view.h"
#include "core/sync/state/json.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

std::optional<std::string> str(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Element i of an array value; null when there is none.
const json& at(const json& v, std::size_t i) {
  // Static because a reference to it is returned. Anything that is not an array, or is too short,
  // reads as null, so callers can index a malformed drop without checking its length first.
  static const json none;
  return v.is_array() && i < v.size() ? v[i] : none;
}

// A task's `gone` register says it is removed only when it was really
// written (stamped above 0) and holds true.
store::Result<bool> gone(store::Connection& db, std::string_view uid) {
  auto reg = read_reg(db, "t", uid, "gone");
  if (!reg) return reg.error();
  return *reg && (*reg)->ms > 0 && (*reg)->val == "true";
}

// A drop of the same removal as `d`: the same time, the same block, and
// the same head when `with_head` is set.
bool same_removal(const json& a, const json& d, bool with_head) {
  // Elements missing on both sides read as null and count as equal.
  return at(a, 1) == at(d, 1) && at(a, 2) == at(d, 2) && (!with_head || at(a, 3) == at(d, 3));
}

// The task text of the first task in a line's text, when it holds one.
std::optional<std::string> line_task_text(const json& s) {
  if (!s.is_string()) return std::nullopt;
  auto tasks = md::tasks(s.get<std::string>());
  if (tasks.empty()) return std::nullopt;
  return tasks.front().text;
}

// The task's own lines out of the block of the removal it was part of.
std::string own_part(const std::string& block, const std::vector<md::Task>& tasks, std::optional<std::size_t> near,
                     const json& text) {
  // The text is needed both to find the task near the given index and to take its lines out. When
  // either step fails, the fallback is a bare open checkbox with the text, so the row still gets a
  // usable block.
  if (near && text.is_string()) {
    const std::string t = text.get<std::string>();
    if (auto index = md::locate(tasks, *near, t, md::Want::Any))
      if (auto taken = md::take(block, *index, t)) return taken->block;
  }
  return "- [ ] " + str(text).value_or("");
}

// What the drop of a removed task leaves in its row: the block and the
// task it was dropped by. A task removed with its parent keeps pointing at
// the task that heads that removal; one whose head was restored meanwhile
// keeps only its own lines.
struct Dropped {
  std::string block;
  // A uid string, or null when the task heads its own removal.
  json by;
};

store::Result<Dropped> settle_drop(store::Connection& db, std::string_view uid, const json& d) {
  Dropped out{str(at(d, 2)).value_or(""), at(d, 3)};
  if (!out.by.is_string()) return out;
  const std::string head = out.by.get<std::string>();
  auto head_drop = read_json(db, "t", head, "drop");
  if (!head_drop) return head_drop.error();
  auto head_gone = gone(db, head);
  if (!head_gone) return head_gone.error();
  // The head's own drop names no head while `d` names this one, so element 3 is left out of the
  // comparison. The head must also still be gone; if it was restored, the search below looks for a
  // new one.
  if (*head_gone && at(*head_drop, 3).is_null() && same_removal(*head_drop, d, false)) return out;

  const std::vector<md::Task> tasks = md::tasks(out.block);
  const json& uids = at(d, 7);
  std::optional<std::size_t> mine;
  // Element 7 lists one uid for each task in the block, in the order md::tasks finds them. If the
  // counts differ the indexes cannot be matched up, and the list is ignored.
  if (uids.is_array() && uids.size() == tasks.size())
    for (std::size_t i = 0; i < uids.size() && !mine; ++i)
      if (uids[i].is_string() && uids[i].get<std::string>() == uid) mine = i;
  if (mine) {
    // Climbs from the task towards the top of the block and takes the nearest ancestor that is
    // still removed by the same act. With A over B over C removed together and A restored, C finds
    // B and points at it with the whole block, while B finds nobody and is cut down to its own
    // lines below.
    for (auto p = md::parent(tasks, *mine); p; p = md::parent(tasks, *p)) {
      if (!uids[*p].is_string()) continue;
      const std::string v = uids[*p].get<std::string>();
      auto v_drop = read_json(db, "t", v, "drop");
      if (!v_drop) return v_drop.error();
      auto v_gone = gone(db, v);
      if (!v_gone) return v_gone.error();
      if (*v_gone && same_removal(*v_drop, d, true)) {
        out.by = v;
        return out;
      }
    }
  }
  // The index from the uid list is exact. Without it, the distance between the two drops'
  // positions serves as a hint for where to look.
  out.block = own_part(out.block, tasks, mine ? mine : block_offset(d, *head_drop), at(d, 6));
  out.by = json();
  return out;
}

// Element 1, the drop time, must be an integer: it is dereferenced unchecked below, and
// mark_removed tests it before calling. The head and the parent may be tasks with no row yet, so
// task_row_of creates one to have an id to point at.
store::Status apply_drop(store::Connection& db, std::int64_t id, std::string_view uid, const json& d) {
  auto dropped = settle_drop(db, uid, d);
  if (!dropped) return dropped.error();
  auto by = task_row_of(db, dropped->by);
  if (!by) return by.error();
  auto under = task_row_of(db, at(d, 4));
  if (!under) return under.error();
  const std::int64_t pos = json_int(at(d, 5)).value_or(0);
  return db.run("UPDATE task SET dropped_at = ?2, dropped = ?3, dropped_by = ?4, dropped_under = ?5, pos = ?6 WHERE id = ?1",
                id, *json_int(at(d, 1)), dropped->block, *by, *under, pos);
}

// The row's date and text while it is neither purged nor dateless.
struct Current {
  std::string date, text;
};

// Empty for a row already purged, whose text is gone, and for one created by task_row and not yet
// filled in.
store::Result<std::optional<Current>> current_text(store::Connection& db, std::int64_t id) {
  auto q = db.prepare("SELECT date, text FROM task WHERE id = ?1 AND purged_at IS NULL AND date <> ''");
  if (!q) return q.error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<Current>();
  return std::optional<Current>(Current{q->text(0), q->text(1)});
}

// The mark an earlier purge left in `dropped`, recognised by its leading '#'. purge_row writes it
// back when the text to compute it from no longer exists.
store::Result<std::optional<std::string>> hashed_text(store::Connection& db, std::int64_t id) {
  auto q = db.prepare("SELECT dropped FROM task WHERE id = ?1 AND dropped LIKE '#%'");
  if (!q) return q.error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(q->text(0));
}

// Writes the plain fields and clears all four drop columns, so mark_removed has to run afterwards
// to fill them again for a removed task. removed_at is left alone here; apply_days clears it for
// the tasks it shows.
store::Status write_fields(store::Connection& db, std::int64_t id, const TaskRegisters& regs) {
  const json &slot = regs.slot, &rout = regs.rout;
  std::optional<std::string> routine_uid = str(rout);
  std::optional<std::int64_t> routine_id;
  if (routine_uid) {
    auto found = db.query_int("SELECT id FROM routine WHERE uid = ?1", *routine_uid);
    if (!found) return found.error();
    routine_id = found->value_or(placeholder_routine_id(*routine_uid));
  }
  // The order matters: f[0] to f[6] are picked by index in the bindings below.
  const json* f[7] = {&regs.added, &regs.done, &regs.rem, &regs.note, &regs.link, &regs.mute, &regs.place};
  std::optional<std::int64_t> start, minutes;
  if (slot.is_array()) {
    start = json_int(at(slot, 0));
    minutes = json_int(at(slot, 1));
  }
  return db.run(
      "UPDATE task SET added_at = ?2, done_at = ?3, remind_at = ?4, start = ?5, minutes = ?6, note = ?7, link = ?8, "
      "muted = ?9, routine_uid = ?10, routine_id = ?11, place = ?12, dropped_at = NULL, dropped = NULL, dropped_by = "
      "NULL, dropped_under = NULL WHERE id = ?1",
      id, json_int(*f[0]).value_or(0), json_int(*f[1]), json_int(*f[2]), start, minutes, str(*f[3]).value_or(""),
      str(*f[4]).value_or(""), f[5]->is_boolean() && f[5]->get<bool>(), routine_uid, routine_id, str(*f[6]));
}

store::Status mark_removed(store::Connection& db, std::int64_t id, std::string_view uid, const json& drop,
                           const json& place) {
  auto s = read_json(db, "t", uid, "s");
  if (!s) return s.error();
  const std::optional<std::string> line_text = line_task_text(*s);
  std::optional<std::string> drop_text = str(at(drop, 6));
  // The drop's text counts only if it begins with the text in the task's line register. With "Buy
  // milk" on the line, "Buy milk today" is kept, but "Buy bread" is discarded and the line's text
  // is used.
  if (drop_text && line_text && drop_text->rfind(*line_text, 0) != 0) drop_text.reset();
  std::optional<std::string> top_day;
  // A place whose second element is the empty string gives the day directly, and that day wins
  // over the one in the drop. With neither, the row keeps its date. An earlier removed_at is kept
  // too, so applying the same registers again does not move it.
  if (at(place, 0).is_string() && at(place, 1) == json("")) top_day = at(place, 0).get<std::string>();
  if (auto r = db.run(
          "UPDATE task SET removed_at = coalesce(removed_at, ?2), date = coalesce(?4, ?3, date), text = coalesce(?5, "
          "?6, text) WHERE id = ?1",
          id, store::now(), str(at(drop, 0)), top_day, drop_text, line_text);
      !r)
    return r;
  // Without a drop time the task is removed but not dropped, and its drop columns stay NULL as
  // write_fields left them.
  if (!json_int(at(drop, 1))) return {};
  return apply_drop(db, id, uid, drop);
}

store::Status purge_row(store::Connection& db, std::int64_t id, std::string_view uid,
                        const std::optional<Current>& current, const std::optional<std::string>& hashed) {
  // On the first purge the mark is computed from the text read before it was overwritten. On a
  // repeat there is no current text, so the old mark is carried over instead of being lost.
  const std::string mark = current ? store::purge_mark(uid, current->text) : hashed.value_or("");
  if (auto s = db.run(
          "UPDATE task SET text = '', note = '', link = '', place = NULL, dropped = ?3, purged_at = coalesce(purged_at, "
          "?2) WHERE id = ?1",
          id, store::now(), mark);
      !s)
    return s;
  // With no current text there is nothing left to scrub from the revisions.
  if (!current) return {};
  auto kept = store::scrub_revisions(db, current->date, {current->text}, {id});
  if (!kept) return kept.error();
  return {};
}

// A task shown on a rebuilt day.
struct Shown {
  std::string uid;
  std::string day;
  // Position among the day's tasks, stored as the row's `pos`.
  std::int64_t index = 0;
  std::string text;
  bool done = false;
  std::int64_t stamp = 0;  // seconds
};

// The uid of the c-th checkbox counted on line L: the line's own for the
// first checkbox of a task line, else one derived from the line's uid that
// no line or task registers use yet.
store::Result<std::string> checkbox_uid(LineCache& cache, const Line& line, std::size_t c) {
  if (c == 0 && line.task) return line.uid;
  // For c = 2 this tries 2, 102, 202 and so on until a uid has no unit. Rows in the task table are
  // not consulted, so a later rebuild can arrive at the same uid and find its row again.
  for (std::size_t n = c;; n += 100) {
    std::string uid = crypt::derived_id({"task", line.uid, std::to_string(n)});
    auto unit = unit_of(cache, uid);
    if (!unit) return unit.error();
    if (!*unit) return uid;
  }
}

std::int64_t stamp_seconds(const std::optional<Unit>& unit, std::int64_t fallback) {
  // Units are stamped in milliseconds and rows in seconds: 1750000000000 becomes 1750000000.
  return unit ? unit->ms / 1000 : fallback;
}

struct Rebuilt {
  std::string day, text;
};

// Rebuilds one day's text and gives each of its checkboxes a uid and a row.
store::Status rebuild_day(store::Connection& db, LineCache& cache, const std::string& day, std::int64_t now,
                          std::vector<Rebuilt>& days, std::vector<Shown>& shown) {
  auto lines = day_lines(cache, day);
  if (!lines) return lines.error();
  std::string text = joined(*lines);
  const std::vector<md::Task> tasks = md::tasks(text);
  std::map<std::size_t, std::size_t> seen;  // line number -> checkboxes counted on it
  for (const md::Task& task : tasks) {
    const std::size_t n = task_line_number(text, task);
    if (n >= lines->size()) continue;
    const Line& line = (*lines)[n];
    // Checkboxes are numbered per line, from 0, because one line's text can hold several.
    const std::size_t c = seen[n]++;
    auto uid = checkbox_uid(cache, line, c);
    if (!uid) return uid.error();
    const bool own = c == 0 && line.task;
    auto dated = db.query_int("SELECT EXISTS(SELECT 1 FROM task WHERE uid = ?1 AND date <> '')", *uid);
    if (!dated) return dated.error();
    // A row with a date already has its fields. A missing or dateless one is created if need be
    // and, for a line's own task, filled from its registers.
    if (!dated->value_or(0)) {
      if (auto row = task_row(db, *uid); !row) return row.error();
      if (own)
        if (auto s = apply_task(db, *uid); !s) return s;
    }
    // A derived checkbox has no registers of its own, so it takes its times from its line, or 1
    // when the line has no unit. Setting done_at here matters, since the final update in
    // apply_days keeps a value that is already there.
    if (!own) {
      auto unit = unit_of(cache, line.uid);
      if (!unit) return unit.error();
      const std::int64_t added = *unit ? (*unit)->ms / 1000 : 1;
      if (auto s = db.run("UPDATE task SET added_at = ?2, done_at = ?3 WHERE uid = ?1", *uid, added,
                          task.done ? std::optional<std::int64_t>(added) : std::nullopt);
          !s)
        return s;
    }
    auto unit = unit_of(cache, *uid);
    if (!unit) return unit.error();
    shown.push_back({*uid, day, static_cast<std::int64_t>(task.index), task.text, task.done, stamp_seconds(*unit, now)});
  }
  days.push_back({day, std::move(text)});
  return {};
}

store::Status remove_by_uid(store::Connection& db, const std::string& uid, std::int64_t now) {
  // Only live rows are touched, so an earlier removal keeps its time.
  return db.run("UPDATE task SET removed_at = ?2 WHERE uid = ?1 AND removed_at IS NULL", uid, now);
}

store::Status store_day(store::Connection& db, const Rebuilt& day, std::int64_t now) {
  auto stored = store::read_day(db, day.day);
  if (!stored) return stored.error();
  // An unchanged body is not written again, but its tasks are still mirrored, since rows can
  // change while the text stays the same.
  if (stored->body != day.text) return store::write_day(db, day.day, *stored, day.text, false);
  return store::mirror_tasks(db, day.day, md::tasks(day.text), now);
}

}  // namespace

// Finds the row of a uid or creates an empty one. The new row has no date, which marks it as not
// yet filled, and a removed_at of 1, so it does not count as live before a rebuild shows it.
store::Result<std::int64_t> task_row(store::Connection& db, std::string_view uid) {
  auto id = db.query_int("SELECT id FROM task WHERE uid = ?1", uid);
  if (!id) return id.error();
  if (*id) return **id;
  if (auto s = db.run("INSERT INTO task(uid, date, pos, text, added_at, removed_at) VALUES(?1, '', 0, '', 0, 1)", uid);
      !s)
    return s.error();
  return db.last_insert_rowid();
}

store::Result<std::optional<std::int64_t>> task_row_of(store::Connection& db, const nlohmann::json& uid) {
  if (!uid.is_string()) return std::optional<std::int64_t>();
  auto id = task_row(db, uid.get<std::string>());
  if (!id) return id.error();
  return std::optional<std::int64_t>(*id);
}

// Reads the first 12 hex digits of the derived id, at most 2^48 - 1, and negates them: digits
// 00000000001f give -31. Negative ids stay apart from the positive ones SQLite hands out by
// default. -1 is kept for digits that do not parse or come to less than 2.
std::int64_t placeholder_routine_id(std::string_view routine_uid) {
  const std::string id = crypt::derived_id({routine_uid});
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + 12, n, 16);
  if (ec != std::errc() || end != id.data() + 12 || n < 2) return -1;
  return -n;
}

bool purged_drop(const nlohmann::json& drop) {
  // A purge is a drop whose block and text are both present and empty. A shorter array, or one
  // with null in those places, is not a purge.
  return drop.is_array() && drop.size() >= 7 && drop[2] == json("") && drop[6] == json("");
}

std::optional<std::size_t> block_offset(const nlohmann::json& drop, const nlohmann::json& head_drop) {
  // Positions come from other devices and may be any whole numbers.
  const std::optional<std::int64_t> mine = json_int(at(drop, 5)), head = json_int(at(head_drop, 5));
  if (!mine || !head) return std::nullopt;
  std::int64_t diff = 0;
  // The distance from the head to the task: positions 7 and 4 give 3. A task placed before its
  // head gives 0, and a difference that does not fit gives no offset at all.
  if (__builtin_sub_overflow(*mine, *head, &diff)) return std::nullopt;
  if (diff < 0) return 0;
  if (static_cast<std::uint64_t>(diff) > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(diff);
}

store::Result<TaskRegisters> task_registers(store::Connection& db, std::string_view uid) {
  // One statement rather than one a register.
  auto q = db.prepare("SELECT field, ms, val FROM sync_reg WHERE uid = ?1 AND kind = 't'");
  if (!q) return q.error();
  q->bind_in_place(1, uid);
  TaskRegisters out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    const std::string_view field = q->text_view(0);
    if (field == "gone") {
      // The same rule as gone(): a stamp of 0 or below does not count, even with the value true.
      out.gone = q->int64(1) > 0 && q->text_view(2) == "true";
      continue;
    }
    // Both arrays must keep the same order, as a name's index picks the member to fill. Fields not
    // listed, such as `s`, are passed over, and a value that does not parse becomes null, as if
    // the register were absent.
    json* const fields[] = {&out.slot, &out.rout, &out.drop, &out.at,   &out.added, &out.done,
                            &out.rem,  &out.note, &out.link, &out.mute, &out.place};
    const std::string_view names[] = {"slot", "rout", "drop", "at",   "added", "done",
                                      "rem",  "note", "link", "mute", "place"};
    for (std::size_t i = 0; i < std::size(names); ++i)
      if (field == names[i]) *fields[i] = parse_json(q->text_view(2)).value_or(json());
  }
  return out;
}

store::Status apply_task(store::Connection& db, std::string_view uid) {
  auto id = task_row(db, uid);
  if (!id) return id.error();
  auto regs = task_registers(db, uid);
  if (!regs) return regs.error();
  const bool gone_mark = regs->gone;
  const json &drop = regs->drop, &place = regs->at;

  const bool purged = purged_drop(drop);
  std::optional<Current> current;
  std::optional<std::string> hashed;
  // Both must be read before write_fields, which clears `dropped`, and mark_removed, which may
  // replace the date and text. purge_row needs the old values for its mark and for scrubbing.
  if (purged) {
    auto c = current_text(db, *id);
    if (!c) return c.error();
    current = std::move(*c);
    auto h = hashed_text(db, *id);
    if (!h) return h.error();
    hashed = std::move(*h);
  }
  // A drop counts only while the task has no place: one with both was put back and stays, unless
  // it is purged or marked gone. With neither a place nor a drop, only the gone mark removes it.
  const bool removed = purged || (place.is_null() && !drop.is_null()) || gone_mark;
  if (auto s = write_fields(db, *id, *regs); !s) return s;
  if (removed)
    if (auto s = mark_removed(db, *id, uid, drop, place); !s) return s;
  if (purged) return purge_row(db, *id, uid, current, hashed);
  return {};
}

store::Status apply_days(store::Connection& db, const std::set<std::string>& days,
                         const std::vector<std::string>& tasks, LineCache* given) {
  const std::int64_t now = store::now();
  // Registers go in first so that the rebuild finds these rows filled, and so that the final
  // update can override a removal for any task a rebuilt day still shows.
  for (const std::string& uid : tasks)
    if (auto s = apply_task(db, uid); !s) return s;

  std::optional<LineCache> fresh;
  LineCache& cache = given ? *given : fresh.emplace(db);
  std::vector<Rebuilt> rebuilt;
  std::vector<Shown> shown;
  for (const std::string& day : days)
    if (auto s = rebuild_day(db, cache, day, now, rebuilt, shown); !s) return s;
  // Gathered over all rebuilt days before anything is removed, so a task moved from one of them to
  // another is not taken for removed on the day it left.
  std::unordered_set<std::string> shown_uids;
  for (const Shown& t : shown) shown_uids.insert(t.uid);

  for (const Rebuilt& day : rebuilt) {
    auto rows = live_rows(db, day.day);
    if (!rows) return rows.error();
    for (const auto& [pos, uid] : *rows)
      if (uid && !shown_uids.count(*uid))
        if (auto s = remove_by_uid(db, *uid, now); !s) return s;
  }
  // These tasks may have had no live row on the rebuilt days, so the loop above can miss them. One
  // without a unit is left as it is.
  for (const std::string& uid : tasks) {
    if (shown_uids.count(uid)) continue;
    auto unit = unit_of(cache, uid);
    if (!unit) return unit.error();
    // A live line stands on a day outside this rebuild: left alone.
    if (*unit && !(*unit)->live)
      if (auto s = remove_by_uid(db, uid, now); !s) return s;
  }
  // Being shown outranks the registers: removal and drop columns are cleared. A ticked task keeps
  // its done_at, or takes its stamp if it has none; for an unticked one the CASE yields NULL.
  for (const Shown& t : shown)
    if (auto s = db.run("UPDATE task SET date = ?2, pos = ?3, text = ?4, done_at = CASE WHEN ?5 THEN coalesce(done_at, "
                        "?6) END, removed_at = NULL, dropped_at = NULL, dropped = NULL, dropped_by = NULL, "
                        "dropped_under = NULL WHERE uid = ?1",
                        t.uid, t.day, t.index, t.text, t.done, t.stamp);
        !s)
      return s;
  // Comes last so that storing a day starts from rows that already carry its uids, positions and
  // texts.
  for (const Rebuilt& day : rebuilt)
    if (auto s = store_day(db, day, now); !s) return s;
  return {};
}

// Refreshes rows from their registers without rebuilding any day, stopping at the first failure.
store::Status reapply_tasks(store::Connection& db, const std::vector<std::string>& uids) {
  for (const std::string& uid : uids)
    if (auto s = apply_task(db, uid); !s) return s;
  return {};
}

}  // namespace corvane::sync::state
