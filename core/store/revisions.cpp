// Revisions: listing and reading a day's kept versions, and making one of
// them the page again.
//
// Restoring writes old text, but the task rows of the day also carry the
// undo records of removed tasks, and those must stay true: a task the old
// text brings back is live and has nothing left to undo, and a task that
// stays removed must still be restorable on its own even when part of the
// block it was removed with came back.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace store {
namespace {

// A removal record as it stood before the restore.
struct Record {
  std::int64_t id = 0;
  std::int64_t pos = 0;
  std::optional<std::int64_t> removed_at, dropped_at;
  std::string dropped;
  std::optional<std::int64_t> dropped_by, dropped_under;
  bool live = false;  // live again after the restore
  std::int64_t group() const { return dropped_by.value_or(id); }
};

// Removed rows sit this far below every live position while the mirror
// runs, so that a revived row never collides with a live one.
constexpr std::int64_t kAside = 1'000'000;

Result<std::vector<Record>> records(Connection& db, std::string_view date) {
  auto q = db.prepare(
      "SELECT id, pos, removed_at, dropped_at, coalesce(dropped, ''), dropped_by, dropped_under FROM task "
      "WHERE date = ?1 AND dropped_at IS NOT NULL AND purged_at IS NULL");
  if (!q) return q.error();
  q->bind(1, date);
  std::vector<Record> list;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    list.push_back({q->int64(0), q->int64(1), q->opt_int64(2), q->opt_int64(3), q->text(4), q->opt_int64(5),
                    q->opt_int64(6)});
  }
  return list;
}

Status write_record(Connection& db, const Record& r, const std::optional<std::string>& dropped,
                    std::optional<std::int64_t> by, std::optional<std::int64_t> under) {
  return db.run(
      "UPDATE task SET pos = ?2, removed_at = ?3, dropped_at = ?4, dropped = ?5, dropped_by = ?6, "
      "dropped_under = ?7 WHERE id = ?1",
      r.id, r.pos, r.removed_at, r.dropped_at, dropped, by, under);
}

// A row that stays removed while part of its block came back: it becomes a
// removal of its own, its one line taken from the block, hanging under its
// parent in the block (or where the block's task hung).
Status split_off(Connection& db, const Record& r, const std::unordered_map<std::int64_t, const Record*>& by_id,
                 const std::vector<Record>& all) {
  auto head_it = by_id.find(r.group());
  const Record* head = head_it == by_id.end() ? nullptr : head_it->second;
  const std::int64_t group_pos = head ? head->pos : r.pos;
  const std::int64_t offset = r.pos - group_pos;
  const auto lines = md::tasks(r.dropped);
  std::optional<std::string> dropped;
  std::optional<std::int64_t> under = head ? head->dropped_under : std::nullopt;
  if (offset >= 0 && static_cast<std::uint64_t>(offset) < lines.size()) {
    const auto k = static_cast<std::size_t>(offset);
    dropped = std::string("- [") + (lines[k].done ? "x" : " ") + "] " + lines[k].source;
    if (auto p = md::parent(lines, k)) {
      under.reset();
      const std::int64_t want = group_pos + static_cast<std::int64_t>(*p);
      for (const Record& o : all)
        if (o.group() == r.group() && o.pos == want) under = o.id;
    }
  }
  return write_record(db, r, dropped, std::nullopt, under);
}

Status put_back_records(Connection& db, std::vector<Record>& list) {
  for (Record& r : list) {
    auto live = db.query_int("SELECT removed_at IS NULL FROM task WHERE id = ?1", r.id);
    if (!live) return live.error();
    r.live = live->value_or(0) != 0;
  }
  std::unordered_map<std::int64_t, bool> group_live;
  std::unordered_map<std::int64_t, const Record*> by_id;
  for (const Record& r : list) {
    by_id[r.id] = &r;
    group_live[r.group()] = group_live[r.group()] || r.live;
  }
  for (const Record& r : list) {
    Status s;
    if (r.live)
      s = db.run("UPDATE task SET dropped = NULL, dropped_by = NULL, dropped_under = NULL WHERE id = ?1", r.id);
    else if (!group_live[r.group()])
      s = write_record(db, r, r.dropped, r.dropped_by, r.dropped_under);
    else
      s = split_off(db, r, by_id, list);
    if (!s) return s;
  }
  return {};
}

Status restore(Connection& db, std::string_view date, std::int64_t rev) {
  auto old = read_revision(db, date, rev);
  if (!old) return old.error();
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  if (old->body == stored->body) return {};
  const std::int64_t at = now();
  if (auto s = mirror_tasks(db, date, md::tasks(stored->body), at); !s) return s;
  auto list = records(db, date);
  if (!list) return list.error();
  // A live task whose text an older row removed since that version also
  // had steps aside, so the old text brings back the older row.
  if (auto s = db.run(
          "UPDATE task SET removed_at = ?2 WHERE date = ?1 AND removed_at IS NULL AND EXISTS(SELECT 1 FROM task d "
          "WHERE d.date = ?1 AND d.dropped_at >= ?3 AND d.text = task.text AND d.id < task.id)",
          date, at, old->at);
      !s)
    return s;
  // Removed rows become plain removed rows for the mirror to match by text;
  // their records are written back afterwards.
  if (auto s = db.run(
          "UPDATE task SET dropped_at = NULL, removed_at = ?2, pos = pos - ?3 WHERE date = ?1 AND dropped_at IS NOT "
          "NULL AND purged_at IS NULL",
          date, at, kAside);
      !s)
    return s;
  if (auto s = write_day_checked(db, date, *stored, old->body); !s) return s;
  return put_back_records(db, *list);
}

}  // namespace

Result<std::vector<Revision>> Store::revisions(std::string_view date) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto q = conn_.prepare(
      "SELECT rev, CAST(strftime('%s', at) AS INTEGER) FROM revision WHERE date = ?1 AND rev <> "
      "coalesce((SELECT rev FROM day WHERE date = ?1), 0) ORDER BY rev DESC");
  if (!q) return q.error();
  q->bind(1, date);
  std::vector<Revision> list;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    list.push_back({q->int64(0), q->int64(1)});
  }
  return list;
}

Result<RevisionText> read_revision(Connection& db, std::string_view date, std::int64_t rev) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto q = db.prepare(
      "SELECT body, CAST(strftime('%s', at) AS INTEGER) FROM revision WHERE date = ?1 AND rev = ?2");
  if (!q) return q.error();
  q->bind(1, date).bind(2, rev);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return Error::message(l10n::fill("That version is not kept any more."));
  return RevisionText{q->text(0), q->int64(1)};
}

Result<Day> Store::restore_revision(std::string_view date, std::int64_t rev) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  if (auto s = write([&] { return restore(conn_, date, rev); }); !s) return s.error();
  return day(date);
}

Result<RevisionText> Store::revision(std::string_view date, std::int64_t rev) {
  return read_revision(conn_, date, rev);
}

}  // namespace store
