// Removing a task on purpose, and bringing it back. A removal cuts the
// task's block (the task with its sub-lines) out of the page and keeps on
// its rows exactly what was cut, so that an undo, or the list of removed
// tasks, can put the same lines back with the same rows. A line that only
// disappears while the user edits the page is the mirror's business, not
// this.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/reconcile.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {
namespace {


Error refused(std::string_view message) { return Error::message(l10n::fill(message)); }

// A removed task as its own row keeps it.
struct Dropped {
  std::string date;
  std::string block;
  std::optional<std::int64_t> under;
  std::optional<std::string> uid;
};

// A row of the removal set: the task's own row first, then the rows removed
// with it in their old order.
struct Member {
  std::int64_t id = 0;
  std::optional<std::string> uid;
};

Result<Dropped> dropped(Connection& db, std::int64_t id) {
  auto q = db.prepare(
      "SELECT date, dropped, dropped_under, uid FROM task WHERE id = ?1 AND dropped_at IS NOT NULL "
      "AND dropped_by IS NULL AND purged_at IS NULL");
  if (!q) return q.error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return row.error();
  if (*row) return Dropped{q->text(0), q->text(1), q->opt_int64(2), q->opt_text(3)};
  // A database that fails here must say so, not tell the user the task is
  // already back.
  auto purged = db.query_int("SELECT EXISTS(SELECT 1 FROM task WHERE id = ?1 AND purged_at IS NOT NULL)", id);
  if (!purged) return purged.error();
  if (purged->value_or(0) != 0) return refused("That task was deleted for good.");
  return refused("That task is already back.");
}

Result<std::vector<Member>> removal_set(Connection& db, std::int64_t id) {
  auto q = db.prepare("SELECT id, uid FROM task WHERE id = ?1 OR dropped_by = ?1 ORDER BY dropped_by IS NOT NULL, pos");
  if (!q) return q.error();
  q->bind(1, id);
  std::vector<Member> set;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    set.push_back({q->int64(0), q->opt_text(1)});
  }
  return set;
}

// Whether every row of the set has a uid that sync's list names.
bool all_listed(const std::vector<Member>& set, const std::vector<std::string>& list) {
  const std::unordered_set<std::string> named(list.begin(), list.end());
  return !list.empty() && std::all_of(set.begin(), set.end(),
                                      [&](const Member& m) { return m.uid && named.count(*m.uid) != 0; });
}

// The rows to revive, in the order of the block's task lines.
std::vector<std::int64_t> revival_order(const std::vector<Member>& set, const std::vector<std::string>& list,
                                        bool reconciled, std::size_t lines) {
  std::vector<std::int64_t> ids;
  if (reconciled && list.size() == lines) {
    for (const auto& uid : list) {
      auto m = std::find_if(set.begin(), set.end(), [&](const Member& x) { return x.uid == uid; });
      if (m != set.end()) ids.push_back(m->id);
    }
    return ids;
  }
  for (const auto& m : set) ids.push_back(m.id);
  return ids;
}

// The block brought in line with sync's list of its lines, when every row
// of the set is on that list; else the block as it was stored.
Result<std::pair<std::string, bool>> reconciled_block(Connection& db, const Dropped& task,
                                                      const std::vector<Member>& set,
                                                      std::vector<std::string>& list) {
  if (!all_listed(set, list)) return std::pair{task.block, false};
  Listed listed{task.block, list};
  if (list.size() == md::tasks(task.block).size() && task.uid && list.front() == *task.uid) {
    std::unordered_set<std::string> kept;
    for (const auto& m : set) kept.insert(*m.uid);
    listed = leave_out_unknown(std::move(listed), kept);
  }
  auto block = take_row_state(db, std::move(listed.block), listed.uids);
  if (!block) return block.error();
  list = std::move(listed.uids);
  return std::pair{std::move(*block), true};
}

// Puts the block back under its parent when that still stands, else into
// the day's list like a new block; refused when the page has no clean place
// for it (the task then stays removed, nothing is lost).
Result<md::Inserted> put_back(Connection& db, const Dropped& task, const std::string& page, const std::string& block) {
  if (task.under) {
    auto pos = db.query_int("SELECT pos FROM task WHERE id = ?1 AND date = ?2 AND removed_at IS NULL", *task.under,
                            task.date);
    if (!pos) return pos.error();
    if (*pos && **pos >= 0)
      if (auto in = md::insert_under(page, static_cast<std::size_t>(**pos), block)) return std::move(*in);
  }
  auto in = md::insert_block_at(page, block);
  if (!in) return Error::message(md::move_refused());
  return std::move(*in);
}

Status restore(Connection& db, std::int64_t id, std::string& date_out) {
  auto task = dropped(db, id);
  if (!task) return task.error();
  date_out = task->date;
  auto stored = read_day(db, task->date);
  if (!stored) return stored.error();
  if (auto s = mirror_tasks(db, task->date, md::tasks(stored->body), now()); !s) return s;
  auto set = removal_set(db, id);
  if (!set) return set.error();
  std::vector<std::string> list;
  if (task->uid) {
    auto lines = sync_hook()->dropped_lines(db, *task->uid);
    if (!lines) return lines.error();
    list = std::move(*lines);
  }
  auto block = reconciled_block(db, *task, *set, list);
  if (!block) return block.error();
  const auto& [text, reconciled] = *block;
  auto in = put_back(db, *task, stored->body, text);
  if (!in) return in.error();
  const auto n = static_cast<std::int64_t>(md::tasks(text).size());
  const auto s0 = static_cast<std::int64_t>(in->index);
  if (auto s = db.run("UPDATE task SET pos = pos + ?3 WHERE date = ?1 AND pos >= ?2 AND removed_at IS NULL",
                      task->date, s0, n);
      !s)
    return s;
  const auto ids = revival_order(*set, list, reconciled, static_cast<std::size_t>(n));
  for (std::size_t j = 0; j < ids.size(); ++j) {
    auto s = db.run(
        "UPDATE task SET removed_at = NULL, dropped_at = NULL, dropped = NULL, dropped_by = NULL, "
        "dropped_under = NULL, pos = ?2, date = ?3 WHERE id = ?1",
        ids[j], s0 + static_cast<std::int64_t>(j), task->date);
    if (!s) return s;
  }
  return write_day_checked(db, task->date, *stored, in->page);
}

}  // namespace

Result<std::int64_t> Store::remove_task(std::string_view date, std::size_t index, std::string_view text) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  return write([&]() -> Result<std::int64_t> {
    auto id = task_id(*this, date, index, text);
    if (!id) return id.error();
    auto stored = read_day(conn_, date);
    if (!stored) return stored.error();
    const auto lines = md::tasks(stored->body);
    auto k = md::locate(lines, index, text, md::Want::Any);
    if (!k) return Error::no_task(std::string(text));
    auto taken = md::take(stored->body, *k, text);
    if (!taken) return refused("This task sits in a spot it can't be cut from cleanly. Remove it in Edit.");
    std::optional<std::int64_t> parent;
    if (auto p = md::parent(lines, *k)) {
      auto pid = conn_.query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                                 static_cast<std::int64_t>(*p));
      if (!pid) return pid.error();
      parent = *pid;
    }
    const auto from = static_cast<std::int64_t>(*k);
    const auto n = static_cast<std::int64_t>(md::tasks(taken->block).size());
    auto s = conn_.run(
        "UPDATE task SET removed_at = ?4, dropped_at = ?4, dropped = ?5, "
        "dropped_by = CASE WHEN id = ?6 THEN NULL ELSE ?6 END, dropped_under = CASE WHEN id = ?6 THEN ?7 END "
        "WHERE date = ?1 AND pos >= ?2 AND pos < ?3 AND removed_at IS NULL",
        date, from, from + n, now(), taken->block, *id, parent);
    if (!s) return s.error();
    s = conn_.run("UPDATE task SET pos = pos - ?3 WHERE date = ?1 AND pos >= ?2 AND removed_at IS NULL", date,
                  from + n, n);
    if (!s) return s.error();
    if (auto w = write_day_checked(conn_, date, *stored, taken->rest); !w) return w.error();
    return *id;
  });
}

Result<Day> Store::restore_task(std::int64_t id) {
  std::string date;
  auto written = write([&] { return restore(conn_, id, date); });
  if (!written) return written.error();
  return day(date);
}

Result<std::vector<RemovedTask>> Store::fallen(std::string_view from, std::string_view to) {
  // Read through the index of removed rows, not the days': over all of
  // history the days' index walks every task there is. Among equal removal
  // times the days' walk met the earlier day first, and on one day the lower
  // id, so the order spells that out.
  auto q = conn_.prepare(
      "SELECT id, date, text, dropped_at, done_at IS NOT NULL FROM task WHERE dropped_at IS NOT NULL "
      "AND dropped_by IS NULL AND done_at IS NULL AND purged_at IS NULL AND +date BETWEEN ?1 AND ?2 "
      "ORDER BY dropped_at DESC, date, id LIMIT 200");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::vector<RemovedTask> list;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    list.push_back({q->int64(0), q->text(1), q->text(2), q->int64(3), q->int64(4) != 0});
  }
  return list;
}

Result<std::optional<RemovedTask>> Store::last_removed(std::string_view date, std::int64_t window) {
  // Strictly inside the window: a task removed exactly `window` seconds ago
  // is past its undo. Saturating, so no window can wrap the cutoff.
  const std::int64_t at = now();
  const std::int64_t cutoff = window < 0 ? at : (window > at ? INT64_MIN : at - window);
  auto q = conn_.prepare(
      "SELECT id, date, text, dropped_at, done_at IS NOT NULL FROM task WHERE date = ?1 AND dropped_at > ?2 AND "
      "dropped_by IS NULL\nAND purged_at IS NULL ORDER BY dropped_at DESC LIMIT 1");
  if (!q) return q.error();
  q->bind(1, date).bind(2, cutoff);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<RemovedTask>();
  return std::optional<RemovedTask>(RemovedTask{q->int64(0), q->text(1), q->text(2), q->int64(3), q->int64(4) != 0});
}

}  // namespace store
