#include "core/store/notice_memory.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/base/dates.h"
#include "core/rules/habit.h"
#include "core/store/game_facts.h"
#include "core/store/local_time.h"
#include "core/store/store.h"

namespace store {

namespace {

constexpr std::int64_t kNoticeHistory = 7'776'000;  // 90 days, as the nudges read them
constexpr std::int64_t kNoticeDay = 86'400;
// More rows touched than this (an import, a purge) are read again whole:
// one read of the window costs less than that many single lookups.
constexpr std::size_t kMostTouched = 400;
// The links of this many tasks at most are kept.
constexpr std::size_t kMostLinks = 4096;

// TEMP objects: they belong to this connection alone and never reach the
// file. The triggers fire for every writer on this connection; the table
// has no key, so that no conflict clause of the statement that fires them
// can make their insert fail.
constexpr std::string_view kInstall =
    "CREATE TEMP TABLE IF NOT EXISTS notice_touched(id INTEGER);"
    "CREATE TEMP TABLE IF NOT EXISTS notice_planned(n INTEGER);"
    "CREATE TEMP TRIGGER IF NOT EXISTS notice_task_added AFTER INSERT ON main.task "
    "BEGIN INSERT INTO notice_touched(id) VALUES(new.id); INSERT INTO notice_planned(n) VALUES(1); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS notice_task_changed "
    "AFTER UPDATE OF id, text, done_at, removed_at, routine_id, link, note ON main.task "
    "BEGIN INSERT INTO notice_touched(id) VALUES(old.id); "
    "INSERT INTO notice_touched(id) SELECT new.id WHERE new.id IS NOT old.id; END;"
    // What makes a day planned or not: the streak is reckoned again.
    "CREATE TEMP TRIGGER IF NOT EXISTS notice_task_replanned "
    "AFTER UPDATE OF date, added_at, routine_id, removed_at ON main.task "
    "WHEN old.date IS NOT new.date OR old.added_at IS NOT new.added_at "
    "OR (old.routine_id IS NULL) <> (new.routine_id IS NULL) OR (old.removed_at IS NULL) <> (new.removed_at IS NULL) "
    "BEGIN INSERT INTO notice_planned(n) VALUES(1); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS notice_task_gone AFTER DELETE ON main.task "
    "BEGIN INSERT INTO notice_touched(id) VALUES(old.id); INSERT INTO notice_planned(n) VALUES(1); END;";

constexpr std::string_view kInstalled =
    "SELECT count(*) FROM temp.sqlite_master WHERE (type = 'table' AND name IN ('notice_touched', 'notice_planned')) "
    "OR (type = 'trigger' AND name IN ('notice_task_added', 'notice_task_changed', 'notice_task_replanned', "
    "'notice_task_gone'))";
constexpr std::int64_t kInstalledObjects = 6;

}  // namespace

struct NoticeMemory {
  // A finished task as remembered: what the nudges read of it, with its
  // habit key worked out once.
  struct Done {
    std::int64_t id = 0;
    std::int64_t done = 0;
    std::string text;
    std::optional<std::int64_t> routine;
    std::string key;
  };

  bool installed = false;
  bool held = false;  // inside a NoticeRead that brought it up to date
  bool used = false;  // the last NoticeRead could use it
  std::int64_t data_version = -1;
  std::int64_t schema_version = -1;
  std::size_t reread = 0;

  // The finished tasks with from < done_at < until, by done time and id.
  bool history_known = false;
  std::int64_t from = 0;
  std::int64_t until = 0;
  std::vector<Done> history;

  // The open live tasks' ids, ascending.
  bool live_known = false;
  std::vector<std::int64_t> live;

  // Store::link_of of the ids asked for, until their rows are touched.
  std::unordered_map<std::int64_t, std::optional<std::string>> links;

  // The streak, as reckoned on `streak_day` in the zone of `streak_zone`,
  // until any task is written.
  std::optional<std::uint64_t> streak;
  game::Date streak_day{};
  std::int64_t streak_zone = 0;

  void forget() {
    streak.reset();
    history_known = false;
    history.clear();
    live_known = false;
    live.clear();
    links.clear();
  }
};

NoticeMemory& notice_memory(Store& store) {
  if (!store.notice_memory_) store.notice_memory_ = std::make_shared<NoticeMemory>();
  return *store.notice_memory_;
}

namespace {

// Reads the touched rows again into what is known; false when the memory
// cannot be brought up to date and is to be forgotten.
Result<bool> take_touched(Connection& db, NoticeMemory& m) {
  auto replanned = db.query_int("SELECT EXISTS(SELECT 1 FROM temp.notice_planned)");
  if (!replanned) return replanned.error();
  if (replanned->value_or(0) != 0) {
    m.streak.reset();
    if (auto s = db.run("DELETE FROM temp.notice_planned"); !s) return s.error();
  }
  std::vector<std::int64_t> touched;
  {
    auto q = db.prepare("SELECT DISTINCT id FROM temp.notice_touched");
    if (!q) return q.error();
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      if (q->is_null(0)) continue;
      touched.push_back(q->int64(0));
    }
  }
  if (touched.empty()) return true;
  if (auto s = db.run("DELETE FROM temp.notice_touched"); !s) return s.error();
  if (touched.size() > kMostTouched) return false;
  for (const std::int64_t id : touched) m.links.erase(id);
  if (!m.history_known && !m.live_known) return true;
  auto q = db.prepare(
      "SELECT text, routine_id, done_at, done_at IS NULL AND removed_at IS NULL, "
      "done_at > ?2 AND done_at < ?3 AND removed_at IS NULL FROM task WHERE id = ?1");
  if (!q) return q.error();
  for (const std::int64_t id : touched) {
    ++m.reread;
    q->reset();
    q->bind(1, id).bind(2, m.from).bind(3, m.until);
    auto row = q->step();
    if (!row) return row.error();
    const bool open = *row && q->int64(3) != 0;
    if (m.live_known) {
      auto at = std::lower_bound(m.live.begin(), m.live.end(), id);
      const bool there = at != m.live.end() && *at == id;
      if (open && !there) m.live.insert(at, id);
      if (!open && there) m.live.erase(at);
    }
    if (m.history_known) {
      std::erase_if(m.history, [&](const NoticeMemory::Done& f) { return f.id == id; });
      if (*row && !q->is_null(4) && q->int64(4) != 0) {
        NoticeMemory::Done f{id, q->int64(2), q->text(0), q->opt_int64(1), {}};
        f.key = habit::key(f.text);
        auto at = std::lower_bound(m.history.begin(), m.history.end(), f,
                                   [](const NoticeMemory::Done& a, const NoticeMemory::Done& b) {
                                     return a.done != b.done ? a.done < b.done : a.id < b.id;
                                   });
        m.history.insert(at, std::move(f));
      }
    }
  }
  return true;
}

Status bring_up_to_date(Connection& db, NoticeMemory& m) {
  // Plain pragmas: the first read of the transaction, so they tell of the
  // snapshot it reads.
  auto data = db.query_int("PRAGMA data_version");
  if (!data) return data.error();
  auto schema = db.query_int("PRAGMA schema_version");
  if (!schema) return schema.error();
  if (data->value_or(-1) != m.data_version || schema->value_or(-1) != m.schema_version) {
    m.forget();
    m.data_version = data->value_or(-1);
    m.schema_version = schema->value_or(-1);
  }
  // A schema made anew (a restore, an older build's migration) may have
  // taken the triggers with the table.
  auto objects = db.query_int(kInstalled);
  if (!objects) return objects.error();
  if (objects->value_or(0) != kInstalledObjects) {
    m.installed = false;
    m.forget();
    return {};
  }
  auto taken = take_touched(db, m);
  if (!taken) return taken.error();
  if (!*taken) m.forget();
  m.held = true;
  m.used = true;
  return {};
}

Result<std::vector<NoticeMemory::Done>> read_history(Connection& db, std::int64_t from, std::int64_t until) {
  // Earliest first, so a habit's text is the one it was first done as.
  auto q = db.prepare(
      "SELECT id, text, routine_id, done_at FROM task WHERE done_at > ?1 AND done_at < ?2 AND removed_at IS NULL "
      "ORDER BY done_at, id");
  if (!q) return q.error();
  q->bind(1, from).bind(2, until);
  std::vector<NoticeMemory::Done> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    NoticeMemory::Done f{q->int64(0), q->int64(3), q->text(1), q->opt_int64(2), {}};
    f.key = habit::key(f.text);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

NoticeRead::NoticeRead(Store& store) : store_(store) {
  Connection& db = store.db();
  NoticeMemory& m = notice_memory(store);
  m.reread = 0;
  m.used = false;
  if (db.in_transaction()) return;
  if (!m.installed) {
    // Without its triggers the memory is never used; the schedule reads
    // whole, as it would without it.
    m.forget();
    m.installed = static_cast<bool>(db.exec(kInstall));
  }
  if (!db.begin_deferred()) return;
  own_ = true;
  if (m.installed)
    if (auto s = bring_up_to_date(db, m); !s) {
      m.held = false;
      m.forget();
    }
}

NoticeRead::~NoticeRead() {
  if (!own_) return;
  NoticeMemory& m = notice_memory(store_);
  m.held = false;
  Connection& db = store_.db();
  // Committed rather than rolled back, so that the touched rows taken in
  // stay taken; nothing else was written.
  if (!db.commit()) {
    db.rollback_quietly();
    m.forget();
  }
}

Result<std::vector<Finished>> finished_before(Store& store, game::Date today) {
  NoticeMemory& m = notice_memory(store);
  if (!m.held) return habit_history_before(store.db(), today);
  // The same window as habit_history_before: after now - 90 days, and
  // before two days after today's UTC midnight.
  const std::int64_t from = now() - kNoticeHistory;
  const std::int64_t until = (game::day_number(today) + 2) * kNoticeDay;
  if (!m.history_known || from < m.from || until != m.until) {
    auto rows = read_history(store.db(), from, until);
    if (!rows) return rows.error();
    m.history = std::move(*rows);
    m.from = from;
    m.until = until;
    m.history_known = true;
  } else if (!m.history.empty() && m.history.front().done <= from) {
    // The window moves on with the clock: rows it left are let go of.
    std::erase_if(m.history, [&](const NoticeMemory::Done& f) { return f.done <= from; });
    m.from = from;
  }
  LocalTime local;
  std::vector<Finished> out;
  out.reserve(m.history.size());
  for (const NoticeMemory::Done& f : m.history) {
    if (f.done <= from) continue;
    auto when = local.at(f.done);
    if (!when || when->date >= today) continue;
    out.push_back({f.text, f.routine, *when, f.key});
  }
  return out;
}

Result<std::vector<std::int64_t>> open_task_ids(Store& store) {
  NoticeMemory& m = notice_memory(store);
  // Sorted here rather than by the query: asked for id order, SQLite walks
  // every task row of all history. Asked by day, it walks the open tasks'
  // own index (19,600 entries on ten years) instead of the one of every
  // live task that it would take unordered: half the time.
  auto read = [&]() -> Result<std::vector<std::int64_t>> {
    auto q = store.db().prepare("SELECT id FROM task WHERE done_at IS NULL AND removed_at IS NULL ORDER BY date");
    if (!q) return q.error();
    auto ids = q->int64s();
    if (ids) std::sort(ids->begin(), ids->end());
    return ids;
  };
  if (!m.held) return read();
  if (!m.live_known) {
    auto ids = read();
    if (!ids) return ids.error();
    m.live = std::move(*ids);
    m.live_known = true;
  }
  return m.live;
}

Result<std::optional<std::string>> link_of_task(Store& store, std::int64_t id) {
  NoticeMemory& m = notice_memory(store);
  if (!m.held) return store.link_of(id);
  if (auto known = m.links.find(id); known != m.links.end()) return known->second;
  auto link = store.link_of(id);
  if (!link) return link.error();
  if (m.links.size() >= kMostLinks) m.links.clear();
  m.links.emplace(id, *link);
  return link;
}

Result<std::uint64_t> streak_of(Store& store) {
  NoticeMemory& m = notice_memory(store);
  if (!m.held) return game_streak(store);
  LocalTime local;
  auto today = local.at(now());
  if (!today) return game_streak(store);
  const std::int64_t zone = zone_mark();
  if (m.streak && m.streak_day == today->date && m.streak_zone == zone) return *m.streak;
  auto days = game_streak(store);
  if (!days) return days.error();
  m.streak = *days;
  m.streak_day = today->date;
  m.streak_zone = zone;
  return *days;
}

NoticeMemoryUse notice_memory_use(Store& store) {
  const NoticeMemory& m = notice_memory(store);
  return {m.used, m.reread};
}

}  // namespace store
