// Deleting removed tasks for good. A purged task keeps its row, but its
// text, note, link and place are blanked and its Markdown gives way to a
// mark of its text; its lines leave the kept versions of its day, and sync
// is told so that the other devices blank it too. Tasks removed along with
// another one go with it and are never purged on their own.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {
namespace {

Error refused(std::string_view message) { return Error::message(l10n::fill(message)); }

// Tasks removed before 00:00 of `before` count; without it every one does.
Result<std::int64_t> cutoff(std::optional<std::string_view> before) {
  // With no date the limit is the largest 64-bit value, so the test dropped_at < ?1 lets every
  // removal time through and the queries need no second form.
  if (!before) return std::numeric_limits<std::int64_t>::max();
  if (auto ok = valid_date(*before); !ok) return ok.error();
  return resolve_time("00:00", *before);
}

// A row's values as read before the UPDATE blanks its text; the mark and the scrubbing of kept
// versions are worked out from this copy.
struct Wiped {
  std::int64_t id = 0;
  std::string date, text;
  std::optional<std::string> uid;
};

// The task and every task removed along with it.
Result<std::vector<Wiped>> removal_group(Connection& db, std::int64_t id) {
  // Purging Home also finds its subtask Paint, whose dropped_by holds Home's id. All rows are read
  // into memory before the caller starts to update the same table.
  auto q = db.prepare(
      "SELECT id, date, text, uid FROM task WHERE (id = ?1 OR dropped_by = ?1) AND dropped_at IS NOT NULL AND "
      "date <> ''");
  if (!q) return q.error();
  q->bind(1, id);
  std::vector<Wiped> rows;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    rows.push_back({q->int64(0), q->text(1), q->text(2), q->opt_text(3)});
  }
  return rows;
}

}  // namespace

std::string sync_history_note() {
  return l10n::fill(
      "Sync keeps the history of every change it shares: its copy in this database and on each of your other "
      "devices still holds their text.");
}

std::string Purged::said() const {
  std::string text = l10n::fill("Deleted {n} for good.", {{"n", deleted}});
  if (kept_versions > 0)
    text += " " + l10n::fill(
                      "{n} earlier version(s) of their days could not be cleaned without changing other tasks, and "
                      "still hold them.",
                      {{"n", kept_versions}});
  if (in_sync_history) text += " " + sync_history_note();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
  return text;
}

// Expects ids the callers have already checked: removed, not purged, not removed along with
// another task, and without repeats. Rows are blanked first, then each affected day's kept
// versions are scrubbed, then sync is told; the first error ends the work and is returned.
Result<Purged> wipe_tasks(Store& store, const std::vector<std::int64_t>& ids) {
  Connection& db = store.db();
  std::vector<std::int64_t> purged;
  std::map<std::string, std::vector<std::string>> texts;  // by date, ascending
  std::vector<std::string> uids;
  const std::int64_t at = now();
  for (const std::int64_t id : ids) {
    auto group = removal_group(db, id);
    if (!group) return group.error();
    for (const Wiped& row : *group) {
      purged.push_back(row.id);
      // The mark must be made from the text read earlier, since the UPDATE below empties the
      // column. A task without a uid is marked by its row id written in decimal.
      const std::string mark = purge_mark(row.uid ? *row.uid : std::to_string(row.id), row.text);
      if (auto s = db.run(
              "UPDATE task SET text = '', note = '', link = '', place = NULL, dropped = ?2, purged_at = ?3 WHERE id = ?1",
              row.id, mark, at);
          !s)
        return s.error();
      // One entry for each row, not for each distinct text: two purged tasks both called Walk on
      // one day pass Walk twice.
      texts[row.date].push_back(row.text);
      if (row.uid) uids.push_back(*row.uid);
    }
  }
  Purged result;
  // Counts the tasks asked for, not the rows blanked. Home with its subtask Paint blanks two rows
  // and gives 1.
  result.deleted = static_cast<std::int64_t>(ids.size());
  for (const auto& [date, day_texts] : texts) {
    // Every date gets the full list of purged ids, which is why this waits until the loop above
    // has gone through all groups.
    auto kept = scrub_revisions(store, date, day_texts, purged);
    if (!kept) return kept.error();
    result.kept_versions += *kept;
  }
  auto shared = sync_hook()->wipe_registers(db, uids);
  if (!shared) return shared.error();
  result.in_sync_history = *shared;
  return result;
}

Result<RemovedCount> Store::removed_count(std::optional<std::string_view> before) {
  auto until = cutoff(before);
  if (!until) return until.error();
  // The same conditions as in purge_removed, so for the same date the number shown matches the
  // tasks that would go. Subtasks removed with a parent have dropped_by set and stay out of the
  // count.
  auto q = conn_.prepare(
      "SELECT count(*) FILTER (WHERE done_at IS NULL), count(*) FILTER (WHERE done_at IS NOT NULL) FROM task\n"
      "             WHERE dropped_at IS NOT NULL AND dropped_by IS NULL AND purged_at IS NULL AND dropped_at < ?1");
  if (!q) return q.error();
  q->bind(1, *until);
  auto row = q->step();
  if (!row) return row.error();
  RemovedCount count;
  if (*row) {
    count.fallen = q->int64(0);
    count.done = q->int64(1);
  }
  count.total = count.fallen + count.done;
  count.notice = purge_notice(count.total);
  return count;
}

// A negative count (the pages may send one) reads as its size: the plural
// follows the absolute value.
std::string purge_notice(std::int64_t n) {
  if (n == 0) return l10n::fill("There is nothing removed to delete.");
  return l10n::fill(
      "These {n} tasks will be deleted for good. This cannot be undone. Earlier versions of "
      "their days are cleaned too, on your devices that have been updated. Backups made before "
      "now may still hold them until they are replaced.",
      {{"n", n}});
}

Result<std::vector<RemovedTask>> Store::removed_done() {
  // Equal removal times are ordered by the higher id first. The list stops at 200 rows, so it can
  // be shorter than the done count from removed_count.
  auto q = conn_.prepare(
      "SELECT id, date, text, dropped_at, done_at IS NOT NULL FROM task WHERE dropped_at IS NOT NULL AND dropped_by "
      "IS NULL AND done_at IS NOT NULL\n"
      "               AND purged_at IS NULL ORDER BY dropped_at DESC, id DESC LIMIT 200");
  if (!q) return q.error();
  std::vector<RemovedTask> list;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    list.push_back({q->int64(0), q->text(1), q->text(2), q->int64(3), q->int64(4) != 0});
  }
  return list;
}

Result<Purged> Store::purge_task(std::int64_t id) {
  return write([&]() -> Result<Purged> {
    auto q = conn_.prepare("SELECT dropped_at IS NOT NULL, dropped_by FROM task WHERE id = ?1 AND date <> ''");
    if (!q) return q.error();
    q->bind(1, id);
    auto row = q->step();
    if (!row) return row.error();
    // The answers are copied out before the reset, after which the row's columns can no longer be
    // read.
    const bool exists = *row;
    const bool removed = exists && q->int64(0) != 0;
    const bool along = exists && !q->is_null(1);
    q->reset();
    // A purged row keeps its dropped_at, so it could pass the checks below and have its mark
    // worked out again from an empty text. This refusal therefore comes before the others.
    auto purged = conn_.query_int("SELECT EXISTS(SELECT 1 FROM task WHERE id = ?1 AND purged_at IS NOT NULL)", id);
    if (!purged) return purged.error();
    if (purged->value_or(0) != 0) return refused("That task was already deleted.");
    if (!exists) return refused("That task no longer exists.");
    if (!removed) return refused("That task is still on its day. Remove it first.");
    if (along) return refused("It was removed with the task above it. Delete that one.");
    return wipe_tasks(*this, {id});
  });
}

Result<Purged> Store::purge_tasks(const std::vector<std::int64_t>& ids) {
  return write([&]() -> Result<Purged> {
    std::vector<std::int64_t> kept;
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
      auto ok = conn_.query_int(
          "SELECT EXISTS(SELECT 1 FROM task WHERE id = ?1 AND date <> '' AND dropped_at IS NOT NULL AND dropped_by IS "
          "NULL\n"
          "                         AND purged_at IS NULL)",
          id);
      if (!ok) return ok.error();
      // Ids that do not qualify are skipped without an error, unlike in purge_task. Repeats are
      // dropped too, as wipe_tasks takes its deleted count from the length of the list: a removed
      // task given twice counts as 1.
      if (ok->value_or(0) != 0 && seen.insert(id).second) kept.push_back(id);
    }
    return wipe_tasks(*this, kept);
  });
}

Result<Purged> Store::purge_removed(std::optional<std::string_view> before) {
  auto until = cutoff(before);
  if (!until) return until.error();
  return write([&]() -> Result<Purged> {
    auto q = conn_.prepare(
        "SELECT id FROM task WHERE dropped_at IS NOT NULL AND dropped_by IS NULL AND purged_at IS NULL AND "
        "dropped_at < ?1");
    if (!q) return q.error();
    q->bind(1, *until);
    // The ids are gathered and the query reset before wipe_tasks changes purged_at, one of the
    // columns this query filters on.
    std::vector<std::int64_t> ids;
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      ids.push_back(q->int64(0));
    }
    q->reset();
    return wipe_tasks(*this, ids);
  });
}

}  // namespace store
