// Handing out routine tasks: on the days a routine falls on, its text
// becomes an ordinary open task line of that day's page, linked to the
// routine and recorded in routine_log, so that it is handed out once per
// routine and day, also when two programs hand out the same day at once
// (the write lock decides) and on two devices (the task's uid is derived
// from the routine and the day). Skipping a day removes its task and keeps
// the record.
//
// One hand-out writes the page once: the lines of every due routine are
// placed in one go and the rows are lined up with them before the page is
// stored, so fifty routines cost one page write, not fifty.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/derived.h"
#include "core/store/hand_out.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {
namespace {

// Off only in tests that compare the day-at-once reads with the queries
// they stand for.
std::atomic<bool> g_day_reads{true};


// How the page reads the routine's line: a day line with this text is the
// routine's own.
std::string line_text(std::string_view text) {
  std::string line = "- [ ] ";
  line += text;
  auto lines = md::tasks(line);
  return lines.empty() ? std::string(text) : lines.front().text;
}

// One due routine's part in this hand-out.
struct Work {
  Due due;
  std::string line;     // its line text
  std::string uid;      // the routine's uid
  std::string handout;  // the uid its task of this day carries
  bool adopted = false;
  std::size_t index = 0;  // the line's index while the page is being built
  // The row inserted for its line when that row was made with the hand-out
  // uid at once (no other row carried it).
  std::optional<std::int64_t> born;
};

struct DayState {
  StoredDay stored;
  std::vector<md::Task> lines;
  std::vector<std::optional<std::string>> row_uids;  // by index
  std::set<std::size_t> claimed;  // lines some hand-out of this day already names
  // Read with the whole day at once: the texts of the day's removed rows,
  // and the highest place of a live row (none without live rows). A query
  // for a removed row of another text, or a shift of the rows from a place
  // past the last, would find nothing and need not be asked.
  std::optional<std::set<std::string>> removed_texts;
  std::optional<std::int64_t> last_live;
};

Result<std::optional<std::string>> routine_uid(Connection& db, std::int64_t id) {
  auto q = db.prepare("SELECT uid FROM routine WHERE id = ?1");
  if (!q) return q.error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return q->opt_text(0);
}

// The day as the hand-out finds it. Writing, the rows are lined up with the
// page first; a preview reads the rows as they are, which every write
// already left lined up.
Result<DayState> read_state(Connection& db, std::string_view date, std::int64_t now, bool writing) {
  DayState st;
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  st.stored = std::move(*stored);
  st.lines = md::tasks(st.stored.body);
  if (writing)
    if (auto s = mirror_tasks(db, date, st.lines, now); !s) return s.error();
  st.row_uids.resize(st.lines.size());
  auto rows = db.prepare("SELECT pos, uid FROM task WHERE date = ?1 AND removed_at IS NULL");
  if (!rows) return rows.error();
  rows->bind(1, date);
  for (;;) {
    auto more = rows->step();
    if (!more) return more.error();
    if (!*more) break;
    const std::int64_t pos = rows->int64(0);
    if (pos >= 0 && static_cast<std::size_t>(pos) < st.row_uids.size()) st.row_uids[pos] = rows->opt_text(1);
    if (!st.last_live || pos > *st.last_live) st.last_live = pos;
  }
  if (g_day_reads) {
    auto removed = db.prepare("SELECT text FROM task WHERE date = ?1 AND removed_at IS NOT NULL");
    if (!removed) return removed.error();
    removed->bind(1, date);
    auto texts = removed->texts();
    if (!texts) return texts.error();
    st.removed_texts.emplace(std::make_move_iterator(texts->begin()), std::make_move_iterator(texts->end()));
  }
  // The log is keyed by routine, then day: visiting each routine that has
  // a log (also one since deleted) and looking up the day there reads a
  // few rows, where a pass over the log reads every hand-out ever made.
  auto claimed = db.prepare(
      g_day_reads ? "WITH RECURSIVE r(id) AS (SELECT (SELECT min(routine_id) FROM routine_log) UNION ALL "
                    "SELECT (SELECT min(routine_id) FROM routine_log WHERE routine_id > r.id) FROM r WHERE r.id IS "
                    "NOT NULL) SELECT k.pos FROM r JOIN routine_log l ON l.routine_id = r.id AND l.date = ?1 "
                    "JOIN task k ON k.id = l.task_id WHERE k.date = ?1 AND k.removed_at IS NULL"
                  : "SELECT k.pos FROM routine_log l JOIN task k ON k.id = l.task_id WHERE l.date = ?1 AND k.date = "
                    "?1 AND k.removed_at IS NULL");
  if (!claimed) return claimed.error();
  claimed->bind(1, date);
  for (;;) {
    auto more = claimed->step();
    if (!more) return more.error();
    if (!*more) break;
    if (claimed->int64(0) >= 0) st.claimed.insert(static_cast<std::size_t>(claimed->int64(0)));
  }
  return st;
}

Status log_hand_out(Connection& db, std::int64_t routine, std::string_view date, std::optional<std::int64_t> task) {
  return db.run("INSERT OR IGNORE INTO routine_log(routine_id, date, task_id) VALUES(?1, ?2, ?3)", routine, date,
                task);
}

// A line the user wrote with the routine's text that no hand-out of this
// day names yet. A line that already carries this hand-out's uid is left
// to be found by that uid.
std::optional<std::size_t> line_to_adopt(DayState& st, const Work& w) {
  for (std::size_t i = 0; i < st.lines.size(); ++i) {
    if (st.lines[i].text != w.line || st.claimed.contains(i)) continue;
    if (st.row_uids[i] == w.handout) continue;
    st.claimed.insert(i);
    return i;
  }
  return std::nullopt;
}

// A task that already stands for a hand-out that adds no line: `id`, and
// whether it is a removed line of the user's that must be linked to the
// routine first.
struct Standing {
  std::int64_t id = 0;
  bool relink = false;
};

// Without a line to adopt, a task may already stand for this hand-out: one
// that carries its uid (from another device, or moved to another day), or
// a line with its text that the user removed from this day on its own and
// that no earlier routine of this hand-out took (`taken`). Reads only.
Result<std::optional<Standing>> standing_task(Connection& db, DayState& st, const Work& w, std::string_view date,
                                              const std::set<std::int64_t>& taken) {
  auto q = db.prepare("SELECT id, date, pos, removed_at IS NULL FROM task WHERE uid = ?1 AND date <> ''");
  if (!q) return q.error();
  q->bind(1, w.handout);
  auto row = q->step();
  if (!row) return row.error();
  if (*row) {
    const std::int64_t id = q->int64(0);
    if (q->text(1) == date && q->int64(3) != 0 && q->int64(2) >= 0) st.claimed.insert(static_cast<std::size_t>(q->int64(2)));
    return std::optional<Standing>(Standing{id, false});
  }
  q->reset();
  if (st.removed_texts && !st.removed_texts->contains(w.line)) return std::optional<Standing>();
  auto removed = db.prepare(
      "SELECT id FROM task k WHERE date = ?1 AND text = ?2 AND routine_uid IS NULL AND removed_at IS NOT NULL AND "
      "dropped_by IS NULL AND NOT EXISTS(SELECT 1 FROM routine_log l WHERE l.task_id = k.id) ORDER BY pos");
  if (!removed) return removed.error();
  removed->bind(1, date).bind(2, w.line);
  for (;;) {
    auto more = removed->step();
    if (!more) return more.error();
    if (!*more) return std::optional<Standing>();
    if (!taken.contains(removed->int64(0))) return std::optional<Standing>(Standing{removed->int64(0), true});
  }
}

// Records the hand-out as served by the standing task.
Status record_standing(Connection& db, const Work& w, std::string_view date, const Standing& t) {
  if (t.relink)
    if (auto s = db.run("UPDATE task SET routine_id = ?2, routine_uid = ?3 WHERE id = ?1", t.id, w.due.id, w.uid); !s)
      return s;
  return log_hand_out(db, w.due.id, date, t.id);
}

// Where the inserted lines went: the page and each line's index.
struct Placed {
  std::string page;
  std::vector<std::size_t> at;  // per inserted routine
  std::vector<std::size_t> shifted_from;  // per original index: its new index
  std::vector<md::Task> lines;  // md::tasks(page), read once
};

std::string block_of(const std::vector<Work*>& inserts) {
  std::string block;
  for (const Work* w : inserts) {
    if (!block.empty()) block += '\n';
    block += "- [ ] ";
    block += w->due.text;
  }
  return block;
}

// All new lines as one block where new tasks go; proven by reading the
// page again. Nothing when the block did not come out as those lines in
// that order (a text that is itself Markdown markup, say).
std::optional<Placed> place_together(const DayState& st, const std::vector<Work*>& inserts) {
  std::optional<md::Inserted> placed = md::insert_block_at(st.stored.body, block_of(inserts));
  if (!placed) return std::nullopt;
  md::Inserted& ins = *placed;
  auto now = md::tasks(ins.page);
  const std::size_t k = inserts.size();
  if (now.size() != st.lines.size() + k || ins.index > st.lines.size()) return std::nullopt;
  for (std::size_t j = 0; j < k; ++j)
    if (now[ins.index + j].text != inserts[j]->line || now[ins.index + j].done) return std::nullopt;
  Placed p{std::move(ins.page), {}, {}, {}};
  for (std::size_t j = 0; j < k; ++j) p.at.push_back(ins.index + j);
  for (std::size_t i = 0; i < st.lines.size(); ++i) p.shifted_from.push_back(i < ins.index ? i : i + k);
  p.lines = std::move(now);
  return p;
}

// One line at a time, each located again in the page it made.
Result<Placed> place_one_by_one(const DayState& st, const std::vector<Work*>& inserts) {
  Placed p{st.stored.body, {}, {}, st.lines};
  for (std::size_t i = 0; i < st.lines.size(); ++i) p.shifted_from.push_back(i);
  for (const Work* w : inserts) {
    const std::size_t before = p.lines.size();
    std::optional<md::Inserted> placed = md::insert_block_at(p.page, "- [ ] " + w->due.text);
    if (!placed) return Error::message(md::add_refused());
    md::Inserted& ins = *placed;
    auto now = md::tasks(ins.page);
    const std::size_t at = md::locate(now, ins.index, w->line, md::Want::Open).value_or(ins.index);
    if (now.size() > before) {
      for (auto& x : p.at) x += x >= at;
      for (auto& x : p.shifted_from) x += x >= at;
    }
    p.at.push_back(at);
    p.page = std::move(ins.page);
    p.lines = std::move(now);
  }
  return p;
}

// Stores the page with the new lines, their rows made first at their
// places so that the task mirror pairs every other line with its own row
// and no removed row with the same text comes back for a new line.
Status store_page(Connection& db, std::string_view date, DayState& st, Placed& placed,
                  const std::vector<Work*>& inserts, std::int64_t now) {
  if (placed.page.size() > std::max(kDayLimit, st.stored.body.size())) return day_too_long();
  const auto& lines = placed.lines;
  std::vector<std::size_t> order(inserts.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return placed.at[a] < placed.at[b]; });
  for (std::size_t j : order) {
    const std::size_t at = placed.at[j];
    if (at >= lines.size()) continue;
    const std::string& text = lines[at].text;
    if (!st.removed_texts || st.removed_texts->contains(text))
      if (auto s = db.run("UPDATE task SET removed_at = 1 WHERE date = ?1 AND text = ?2 AND removed_at IS NOT NULL",
                          date, text);
          !s)
        return s;
    const auto pos = static_cast<std::int64_t>(at);
    if (!g_day_reads || (st.last_live && *st.last_live >= pos)) {
      if (auto s = db.run("UPDATE task SET pos = pos + 1 WHERE date = ?1 AND pos >= ?2 AND removed_at IS NULL",
                          date, pos);
          !s)
        return s;
      if (st.last_live) ++*st.last_live;
    }
    if (!st.last_live || pos > *st.last_live) st.last_live = pos;
    // A new row takes the hand-out uid as it is made, unless an older row
    // still carries it (take_uid moves what points at that one): a random
    // uid first, replaced at once, writes the uid index twice over.
    auto older = db.query_int("SELECT id FROM task WHERE uid = ?1", inserts[j]->handout);
    if (!older) return older.error();
    if (*older) {
      if (auto s = db.run("INSERT INTO task(date, pos, text, added_at) VALUES(?1, ?2, ?3, ?4)", date, pos, text, now);
          !s)
        return s;
    } else {
      if (auto s = db.run("INSERT INTO task(date, pos, text, added_at, uid) VALUES(?1, ?2, ?3, ?4, ?5)", date, pos,
                          text, now, inserts[j]->handout);
          !s)
        return s;
      inserts[j]->born = db.last_insert_rowid();
    }
  }
  return write_read_day(db, date, st.stored, placed.page, std::move(placed.lines));
}

// An inserted line's row takes the hand-out uid, unless sync already knows
// the row by its own; whatever pointed at an older row with that uid
// follows to the new one. Answers whether the row stays the hand-out's.
Result<bool> take_uid(Connection& db, std::int64_t task, const std::string& handout, bool& deleted) {
  auto known = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_reg r JOIN task k ON k.uid = r.uid WHERE k.id = ?1)", task);
  if (!known) return known.error();
  if (known->value_or(0) != 0) return false;
  // Almost always no older row carries the uid; asking first spares the
  // relinks, two of which have no index to go by.
  auto older = db.query_int("SELECT id FROM task WHERE uid = ?1", handout);
  if (!older) return older.error();
  if (*older) {
    static constexpr const char* kRelink[] = {
        "UPDATE track SET task_id = ?2 WHERE task_id = ?1",
        "UPDATE routine_log SET task_id = ?2 WHERE task_id = ?1",
        "UPDATE task SET dropped_under = ?2 WHERE dropped_under = ?1",
        "UPDATE task SET dropped_by = ?2 WHERE dropped_by = ?1",
    };
    for (const char* sql : kRelink)
      if (auto s = db.run(sql, **older, task); !s) return s.error();
    if (auto s = db.run("DELETE FROM task WHERE id = ?1", **older); !s) return s.error();
    deleted = true;
  }
  if (auto s = db.run("UPDATE task SET uid = ?2 WHERE id = ?1", task, handout); !s) return s.error();
  return true;
}

// The routine's reminder, planned start, length and mute on its task at
// index p, and the record of the hand-out.
// The live rows of the day by place, the first made where two share one
// (as a look-up by day and place finds them). Once the page is stored the
// hand-out moves and makes no row; a row it deletes ends the list's use.
using RowsByPlace = std::map<std::int64_t, std::int64_t>;

Result<RowsByPlace> rows_by_place(Connection& db, std::string_view date) {
  RowsByPlace out;
  auto q = db.prepare("SELECT pos, id FROM task WHERE date = ?1 AND removed_at IS NULL");
  if (!q) return q.error();
  q->bind(1, date);
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) return out;
    auto [at, fresh] = out.try_emplace(q->int64(0), q->int64(1));
    if (!fresh) at->second = std::min(at->second, q->int64(1));
  }
}

Status finish(Connection& db, const Work& w, std::string_view date, std::size_t p, bool future_only,
              std::int64_t day_start, std::int64_t now, std::optional<RowsByPlace>& rows) {
  const auto pos = static_cast<std::int64_t>(p);
  Result<std::optional<std::int64_t>> task = std::optional<std::int64_t>();
  if (rows) {
    if (auto at = rows->find(pos); at != rows->end()) task = std::optional<std::int64_t>(at->second);
  } else {
    task = db.query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date, pos);
  }
  if (!task) return task.error();
  if (!*task) return log_hand_out(db, w.due.id, date, std::nullopt);
  // A row made with the hand-out uid already has it; sync cannot have
  // known it by another.
  if (!w.adopted && w.born != **task) {
    bool deleted = false;
    auto kept = take_uid(db, **task, w.handout, deleted);
    if (deleted) rows.reset();
    if (!kept) return kept.error();
    if (!*kept) return log_hand_out(db, w.due.id, date, std::nullopt);
  }
  std::optional<std::int64_t> remind_at, start;
  if (w.due.remind) {
    if (auto a = resolve_time(*w.due.remind, date); a && (!future_only || now < *a)) remind_at = *a;
    start = remind_minutes(*w.due.remind);
  }
  // The row is updated by its id, found once: looking it up again by its
  // day and place walks every row of the day for each routine.
  if (auto s = db.run(
          "UPDATE task SET routine_id = CASE WHEN ?5 THEN routine_id ELSE ?3 END, remind_at = CASE WHEN remind_at "
          ">= ?8 THEN remind_at ELSE ?4 END, routine_uid = CASE WHEN ?5 THEN routine_uid ELSE ?10 END, start = "
          "coalesce(start, ?6), minutes = CASE WHEN start IS NULL AND ?6 IS NOT NULL THEN ?7 ELSE minutes END, "
          "muted = max(muted, ?9) WHERE id = ?1 AND pos = ?2 AND removed_at IS NULL",
          **task, pos, w.due.id, remind_at, w.adopted, start, w.due.minutes, day_start, w.due.muted, w.uid);
      !s)
    return s;
  return log_hand_out(db, w.due.id, date, **task);
}

// A hand-out worked out before anything is written: the routines served by
// a line of the page (adopted or inserted), those served by a task that
// already stands, and the page with the inserted lines.
struct Plan {
  DayState st;
  std::vector<Work> works;
  std::vector<std::pair<Work, Standing>> standing;
  std::vector<std::size_t> inserts;  // indexes into works, in due order
  Placed placed;
};

Result<Plan> plan_hand_out(Connection& db, std::string_view date, std::vector<Due> due, DayState st) {
  Plan plan;
  plan.st = std::move(st);
  std::set<std::int64_t> taken;
  for (auto& d : due) {
    Work w;
    auto uid = routine_uid(db, d.id);
    if (!uid) return uid.error();
    w.uid = uid->value_or("");
    w.handout = sync_hook()->handout_id(w.uid, date);
    w.line = line_text(d.text);
    w.due = std::move(d);
    if (auto i = line_to_adopt(plan.st, w)) {
      w.adopted = true;
      w.index = *i;
    } else {
      auto there = standing_task(db, plan.st, w, date, taken);
      if (!there) return there.error();
      if (*there) {
        taken.insert((*there)->id);
        plan.standing.emplace_back(std::move(w), **there);
        continue;
      }
    }
    plan.works.push_back(std::move(w));
  }
  std::vector<Work*> inserts;
  for (std::size_t i = 0; i < plan.works.size(); ++i)
    if (!plan.works[i].adopted) {
      plan.inserts.push_back(i);
      inserts.push_back(&plan.works[i]);
    }
  if (inserts.empty()) {
    for (std::size_t i = 0; i < plan.st.lines.size(); ++i) plan.placed.shifted_from.push_back(i);
  } else if (auto together = place_together(plan.st, inserts)) {
    plan.placed = std::move(*together);
  } else {
    auto one_by_one = place_one_by_one(plan.st, inserts);
    if (!one_by_one) return one_by_one.error();
    plan.placed = std::move(*one_by_one);
  }
  return plan;
}

// Where each work's task stands in the planned page, in works order.
std::vector<std::size_t> planned_positions(const Plan& plan) {
  std::vector<std::size_t> at;
  std::size_t next_insert = 0;
  for (const auto& w : plan.works)
    at.push_back(w.adopted ? plan.placed.shifted_from[w.index] : plan.placed.at[next_insert++]);
  return at;
}

// Answers whether anything was due once the write lock was held: another
// program may have handed the day out between the caller's first look and
// the lock.
Result<bool> hand_out_in(Connection& db, std::string_view date, bool future_only, std::optional<std::int64_t> only) {
  auto due = due_routines(db, date, date, only);
  if (!due) return due.error();
  if (due->empty()) return false;
  auto day_start = resolve_time("00:00", date);
  if (!day_start) return day_start.error();
  const std::int64_t now = store::now();
  auto st = read_state(db, date, now, true);
  if (!st) return st.error();
  auto plan = plan_hand_out(db, date, std::move(*due), std::move(*st));
  if (!plan) return plan.error();
  for (const auto& [w, t] : plan->standing)
    if (auto s = record_standing(db, w, date, t); !s) return s.error();
  if (!plan->inserts.empty()) {
    std::vector<Work*> inserts;
    for (std::size_t i : plan->inserts) inserts.push_back(&plan->works[i]);
    if (auto s = store_page(db, date, plan->st, plan->placed, inserts, now); !s) return s.error();
  }
  const auto at = planned_positions(*plan);
  std::optional<RowsByPlace> rows;
  if (g_day_reads && !plan->works.empty()) {
    auto read = rows_by_place(db, date);
    if (!read) return read.error();
    rows = std::move(*read);
  }
  for (std::size_t i = 0; i < plan->works.size(); ++i)
    if (auto s = finish(db, plan->works[i], date, at[i], future_only, *day_start, now, rows); !s) return s.error();
  return true;
}

// The routine's reminder, planned start and mute on a previewed task, as
// finish() writes them (without the future-only rule: the preview shows the
// day as it is planned, not what is still to come).
void preview_finish(md::Task& task, const Due& due, std::string_view date, std::int64_t day_start) {
  if (!task.remind_at || *task.remind_at < day_start) {
    task.remind_at.reset();
    if (due.remind)
      if (auto a = resolve_time(*due.remind, date)) task.remind_at = *a;
  }
  if (due.remind && !task.start)
    if (auto start = remind_minutes(*due.remind)) {
      task.start = *start;
      task.minutes = due.minutes;
    }
  task.muted = task.muted || due.muted;
}

// The preview inside the caller's read snapshot.
Result<Day> preview_in(Store& store, Connection& db, std::string_view date) {
  auto day = store.day(date);
  if (!day) return day.error();
  if (date < std::string_view(today())) return day;
  auto day_start = resolve_time("00:00", date);
  if (!day_start) return day_start.error();
  auto due = due_routines(db, date, today(), std::nullopt);
  if (!due) return due.error();
  if (due->empty()) return day;
  auto st = read_state(db, date, store::now(), false);
  if (!st) return st.error();
  auto plan = plan_hand_out(db, date, std::move(*due), std::move(*st));
  if (!plan) return plan.error();
  if (plan->works.empty()) return day;
  if (!plan->inserts.empty()) {
    // The stored tasks keep what their rows gave them; a new line has only
    // what its text gives.
    std::vector<md::Task> tasks = md::tasks(plan->placed.page);
    std::vector<bool> fresh(tasks.size(), true);
    for (std::size_t i = 0; i < day->tasks.size() && i < plan->placed.shifted_from.size(); ++i) {
      const std::size_t to = plan->placed.shifted_from[i];
      if (to >= tasks.size()) continue;
      md::Task kept = std::move(day->tasks[i]);
      kept.index = to;
      tasks[to] = std::move(kept);
      fresh[to] = false;
    }
    for (std::size_t i = 0; i < tasks.size(); ++i)
      if (fresh[i]) fill_derived(tasks[i], std::nullopt);
    day->tasks = std::move(tasks);
    day->body = plan->placed.page;
    day->html = md::render(day->body);
  }
  const auto at = planned_positions(*plan);
  for (std::size_t i = 0; i < plan->works.size(); ++i)
    if (at[i] < day->tasks.size()) preview_finish(day->tasks[at[i]], plan->works[i].due, date, *day_start);
  return day;
}

}  // namespace

void hand_out_day_reads_for_testing(bool on) { g_day_reads = on; }

Result<std::vector<Due>> due_routines(Connection& db, std::string_view date, std::string_view from,
                                      std::optional<std::int64_t> only) {
  const auto day = routine::read_date(date);
  const auto start = routine::read_date(from);
  if (!day) return Error::date(std::string(date));
  if (!start) return Error::date(std::string(from));
  struct Row {
    Due due;
    std::string rule;
  };
  std::vector<Row> rows;
  {
    auto q = db.prepare(
        "SELECT id, text, remind, rule, minutes, muted FROM routine r WHERE paused = 0 AND (?2 IS NULL OR id = ?2) "
        "AND NOT EXISTS(SELECT 1 FROM routine_log l WHERE l.routine_id = r.id AND l.date = ?1) ORDER BY id");
    if (!q) return q.error();
    q->bind(1, date).bind(2, only);
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      rows.push_back({Due{q->int64(0), q->text(1), q->opt_text(2), q->int64(4), q->int64(5) != 0}, q->text(3)});
    }
  }
  // A hand-out asks twice (before the write lock and under it), and the
  // rules seldom change: each text is read once per thread.
  thread_local std::unordered_map<std::string, std::optional<routine::Rule>> read_rules;
  if (read_rules.size() > 1024) read_rules.clear();
  std::vector<Due> out;
  for (auto& row : rows) {
    auto known = read_rules.find(row.rule);
    if (known == read_rules.end()) known = read_rules.emplace(row.rule, routine::Rule::read(row.rule)).first;
    const std::optional<routine::Rule>& rule = known->second;
    if (!rule) continue;
    bool is_due = false;
    if (rule->after) {
      auto next = after_next(db, row.due.id, *rule, *start);
      if (!next) return next.error();
      is_due = next->second == *day;
    } else {
      is_due = routine::falls_on(*rule, *day);
    }
    if (is_due) out.push_back(std::move(row.due));
  }
  return out;
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> routine_task_on(Connection& db, std::int64_t id,
                                                                               std::string_view date) {
  using Answer = std::optional<std::pair<std::int64_t, std::int64_t>>;
  auto q = db.prepare(
      "SELECT id, pos FROM task WHERE routine_id = ?1 AND date = ?2 AND removed_at IS NULL ORDER BY pos LIMIT 1");
  if (!q) return q.error();
  q->bind_all(id, date);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return Answer();
  return Answer(std::pair{q->int64(0), q->int64(1)});
}

Status Store::hand_out(std::string_view date, bool future_only, std::optional<std::int64_t> only) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  // A look without the write lock first: most calls find nothing to do and
  // then neither wait for the lock nor wake other programs.
  auto due = due_routines(conn_, date, date, only);
  if (!due) return due.error();
  if (due->empty()) return {};
  // Not write(): when the list under the lock is empty there is nothing to
  // commit, and a change signal would only make every window reload (and
  // the main window hand out again).
  if (auto begun = begin_write(); !begun) return begun.error();
  auto wrote = hand_out_in(conn_, date, future_only, only);
  conn_.set_catching_up(false);
  if (!wrote || !*wrote) {
    conn_.rollback_quietly();
    if (!wrote) return wrote.error();
    return {};
  }
  return finish_write();
}

void Store::hand_out_today() {
  if (auto done = hand_out(today(), true, std::nullopt); !done)
    std::fprintf(stderr, "routines: %s\n", done.error().text().c_str());
}

Result<Day> Store::preview_day(std::string_view date) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  // One snapshot for the day and the routines: a hand-out by another
  // program in between must not show its lines twice.
  const bool own = !conn_.in_transaction();
  if (own)
    if (auto begun = conn_.begin_deferred(); !begun) return begun.error();
  auto view = preview_in(*this, conn_, date);
  if (own) conn_.rollback_quietly();
  return view;
}

Result<std::int64_t> Store::skip_routine_day(std::int64_t id, std::string_view date) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  const std::string today_text = today();
  if (date < std::string_view(today_text))
    return Error::message(l10n::fill("Only today or a day still to come can be skipped."));
  auto all = routines();
  if (!all) return all.error();
  auto r = std::find_if(all->begin(), all->end(), [&](const Routine& x) { return x.id == id; });
  if (r == all->end()) return Error::message(l10n::fill("That routine no longer exists."));

  auto h = handed_out(conn_, id, date);
  if (!h) return h.error();
  if (!*h) {
    auto task = routine_task_on(conn_, id, date);
    if (!task) return task.error();
    if (*task) *h = HandOut{HandedTask{(*task)->first, false, std::string(date), (*task)->second}};
  }
  if (!*h) {
    if (r->paused) return Error::message(l10n::fill("This routine is paused, so it adds nothing to skip."));
    const auto day = routine::read_date(date);
    bool give = false;
    if (date == std::string_view(today_text)) {
      auto due = due_routines(conn_, date, date, id);
      if (!due) return due.error();
      give = !due->empty();
    } else {
      auto occurs = occurs_on(conn_, *r, *day);
      if (!occurs) return occurs.error();
      give = *occurs;
    }
    if (give)
      if (auto s = hand_out(date, true, id); !s) return s.error();
    h = handed_out(conn_, id, date);
    if (!h) return h.error();
  }
  if (*h && (*h)->task) {
    const HandedTask& t = *(*h)->task;
    if (t.removed) return Error::message(l10n::fill("That day is skipped already."));
    auto view = day(t.date);
    if (!view) return view.error();
    const auto index = static_cast<std::size_t>(std::max<std::int64_t>(t.index, 0));
    const std::string text = index < view->tasks.size() ? view->tasks[index].text : std::string();
    return remove_task(t.date, index, text);
  }
  return Error::message(l10n::fill("“{routine}” does not come on that day.", {{"routine", r->text}}));
}

Result<Day> Store::unskip_routine_day(std::int64_t id, std::string_view date) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto h = handed_out(conn_, id, date);
  if (!h) return h.error();
  if (*h && (*h)->task && (*h)->task->removed) return restore_task((*h)->task->id);
  return Error::message(l10n::fill("That day is not skipped."));
}

}  // namespace store
