// The sync tables, the change triggers and the one-time seeding that the
// schema step to version 11 runs.
#include <string>
#include <vector>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/state.h"

namespace corvane::sync::state {
namespace {

void append(std::string& s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) s += p;
}

// Rows inserted without a uid get 12 random bytes as 24 lowercase hex digits; a uid supplied with
// the insert is kept. The unique index does not hinder this, since SQLite lets many rows be NULL
// in it.
void uid_trigger(std::string& batch, std::string_view table) {
  append(batch, {"CREATE UNIQUE INDEX ", table, "_uid ON ", table, "(uid);\n",
                 "CREATE TRIGGER ", table, "_uid AFTER INSERT ON ", table, " WHEN new.uid IS NULL\n",
                 "             BEGIN UPDATE ", table, " SET uid = lower(hex(randomblob(12))) WHERE id = new.id; END;\n"});
}

// An early trigger's stamp for a key column: now, yet always later than the
// latest stamp of the same field (and of `*` when asked).
std::string later_stamp(std::string_view key, std::string_view field, std::string_view floor, bool with_star) {
  // Builds an SQL expression, evaluated when the trigger fires. With the clock at 5000, a floor of
  // 3001 and a latest stamp of 5000 it gives 5001, so two changes within one millisecond, or after
  // the clock was set back, still rise. Without an earlier stamp the subquery counts as 0.
  std::string s;
  append(s, {"max(", kNowMs, ","});
  if (!floor.empty()) append(s, {" ", floor, ","});
  append(s, {"\n                 coalesce((SELECT max(ms) + 1 FROM sync_early WHERE uid = ", key, " AND field ",
             with_star ? "IN ('" : "= '", field, with_star ? "', '*')" : "'", "), 0))"});
  return s;
}

struct ColumnField {
  std::string_view column, field;
};

}  // namespace

// Returns the SQL without running it. The tables must exist before seed_early, which writes to
// sync_kv and sync_early. The key (uid, field) of sync_early is what lets INSERT OR REPLACE keep
// just the latest stamp of a field.
std::string tables() {
  return R"sql(
CREATE TABLE sync_kv(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE sync_reg(kind TEXT NOT NULL, uid TEXT NOT NULL, field TEXT NOT NULL, ms INTEGER NOT NULL, dev TEXT NOT NULL, val TEXT NOT NULL, out INTEGER NOT NULL, home TEXT, under TEXT, PRIMARY KEY(uid, kind, field)) WITHOUT ROWID;
CREATE INDEX sync_reg_out ON sync_reg(out) WHERE out = 1;
CREATE INDEX sync_reg_home ON sync_reg(home) WHERE home IS NOT NULL;
CREATE INDEX sync_reg_under ON sync_reg(under) WHERE under IS NOT NULL;
CREATE INDEX sync_reg_routine ON sync_reg(field) WHERE kind = 'r';
CREATE INDEX sync_reg_bought ON sync_reg(field) WHERE kind = 'b';
CREATE TABLE sync_won(kind TEXT NOT NULL, uid TEXT NOT NULL, field TEXT NOT NULL, PRIMARY KEY(uid, kind, field)) WITHOUT ROWID;
CREATE TABLE sync_doc(n INTEGER PRIMARY KEY, bytes BLOB NOT NULL);
CREATE TABLE sync_stash(n INTEGER PRIMARY KEY, bytes BLOB NOT NULL);
-- No key: a trigger's OR IGNORE would yield to the conflict clause of the
-- statement that fired it, so duplicates are allowed instead.
CREATE TABLE sync_dirty(kind TEXT NOT NULL, id TEXT NOT NULL);
CREATE TABLE sync_device(id TEXT PRIMARY KEY, name TEXT NOT NULL, seen INTEGER NOT NULL, pos INTEGER NOT NULL, ack INTEGER NOT NULL, snap INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TABLE sync_out(n INTEGER PRIMARY KEY, bytes BLOB NOT NULL);
CREATE TABLE sync_early(uid TEXT NOT NULL, field TEXT NOT NULL, ms INTEGER NOT NULL, PRIMARY KEY(uid, field)) WITHOUT ROWID;
CREATE TABLE sync_join(uid TEXT PRIMARY KEY, mine INTEGER NOT NULL, heard INTEGER NOT NULL) WITHOUT ROWID;
)sql";
}

// `action` is whatever may follow INSERT INTO sync_dirty: VALUES for fixed rows, or a SELECT that
// may yield no row at all. These triggers work only once `imported` holds, whereas the early
// triggers work only until then.
void dirty_trigger(std::string& batch, std::string_view imported, std::string_view name, std::string_view event,
                   std::string_view condition, std::string_view action) {
  append(batch, {"CREATE TRIGGER sync_", name, " AFTER ", event, " WHEN ", imported, " AND ", condition, "\n",
                 "             BEGIN INSERT INTO sync_dirty ", action, "; END;\n"});
}

// The counterpart for the time before import: it remembers when a field changed instead of marking
// the row dirty.
void early_trigger(std::string& batch, std::string_view imported, std::string_view table, std::string_view event,
                   std::string_view condition, std::string_view field) {
  // The last word of the event completes the trigger's name: "UPDATE OF done_at" on task gives
  // sync_early_task_done_at, and a bare "INSERT" is taken whole. Names must differ, so a table can
  // have only one such trigger for each last word.
  std::string_view word = event.substr(event.rfind(' ') == std::string_view::npos ? 0 : event.rfind(' ') + 1);
  // Puts a task's change after its creation even if the clock is behind: with added_at 100 the
  // stamp is at least 100001, while the added time itself is 100000.
  std::string_view floor = table == "task" ? "new.added_at * 1000 + 1" : "0";
  append(batch, {"CREATE TRIGGER sync_early_", table, "_", word, " AFTER ", event, " ON ", table, " WHEN NOT ",
                 imported, " AND new.uid IS NOT NULL AND ", condition, "\n",
                 "             BEGIN INSERT OR REPLACE INTO sync_early VALUES(new.uid, '", field, "', ",
                 later_stamp("new.uid", field, floor, true), "); END;\n"});
}

// Only builds the batch as text. The uid triggers come first, then those that fill sync_dirty
// after import, then those that fill sync_early before it.
std::string install_triggers() {
  std::string b;
  for (auto table : {"task", "routine", "track", "focus"}) uid_trigger(b, table);

  const auto im = kImported;
  dirty_trigger(b, im, "day_new", "INSERT ON day", "new.body <> ''", "VALUES('day', new.date)");
  dirty_trigger(b, im, "day", "UPDATE OF body ON day", "old.body IS NOT new.body", "VALUES('day', new.date)");
  // A task inserted without a uid is passed over here. The uid trigger then updates its uid, and
  // that update fires the "task" trigger below, so the row is still marked.
  dirty_trigger(b, im, "task_new", "INSERT ON task", "new.uid IS NOT NULL", "VALUES('task', new.uid)");
  dirty_trigger(b, im, "task",
                "UPDATE OF uid, added_at, done_at, remind_at, start, minutes, muted, note, link, place, "
                "routine_uid, dropped_at, dropped, dropped_by, dropped_under ON task",
                "1", "SELECT 'task', new.uid WHERE new.uid IS NOT NULL");
  // Marks both days when a task moves, since the old one lost a line and the new one gained it. If
  // the date did not change, the same day is entered twice, which the table allows.
  dirty_trigger(b, im, "task_day", "UPDATE OF uid, date, pos, removed_at ON task", "1",
                "VALUES('day', old.date), ('day', new.date)");
  // Tracks and log entries refer to the task by its local id, so they are marked again when the
  // uid behind that id changes.
  dirty_trigger(b, im, "task_track", "UPDATE OF uid ON task", "1",
                "SELECT 'track', uid FROM track WHERE task_id = new.id AND uid IS NOT NULL");
  dirty_trigger(b, im, "task_log", "UPDATE OF uid ON task", "1",
                "SELECT 'log', routine_id || '/' || date FROM routine_log WHERE task_id = new.id");
  dirty_trigger(b, im, "routine_new", "INSERT ON routine", "new.uid IS NOT NULL", "VALUES('routine', new.uid)");
  dirty_trigger(b, im, "routine", "UPDATE ON routine", "1", "VALUES('routine', new.uid)");
  // After a delete only the old row exists, so the uid is read from it.
  dirty_trigger(b, im, "routine_gone", "DELETE ON routine", "1", "VALUES('routine', old.uid)");
  dirty_trigger(b, im, "track_new", "INSERT ON track", "new.uid IS NOT NULL", "VALUES('track', new.uid)");
  dirty_trigger(b, im, "track", "UPDATE ON track", "1", "VALUES('track', new.uid)");
  dirty_trigger(b, im, "track_gone", "DELETE ON track", "1", "VALUES('track', old.uid)");
  dirty_trigger(b, im, "log", "INSERT ON routine_log", "1", "VALUES('log', new.routine_id || '/' || new.date)");
  dirty_trigger(b, im, "buy_new", "INSERT ON purchase", "1", "VALUES('buy', new.item)");
  dirty_trigger(b, im, "set_new", "INSERT ON setting", "1", "VALUES('set', new.key)");
  dirty_trigger(b, im, "buy_", "UPDATE ON purchase", "1", "VALUES('buy', new.item)");
  dirty_trigger(b, im, "set_", "UPDATE ON setting", "1", "VALUES('set', new.key)");

  auto changed = [&](std::string_view table, std::initializer_list<ColumnField> pairs) {
    for (const auto& p : pairs) {
      std::string event = "UPDATE OF " + std::string(p.column);
      // IS NOT also compares NULL, so setting or clearing a column counts as a change, while
      // writing the same value again does not.
      std::string cond = "old." + std::string(p.column) + " IS NOT new." + std::string(p.column);
      early_trigger(b, im, table, event, cond, p.field);
    }
  };
  // The second name of each pair is the register field that early_ms is later asked for, so the
  // two must match or the stamp is never found. Start and minutes both feed "slot", as they share
  // that register; their triggers still differ in name because the name comes from the column.
  changed("task", {{"text", "s"}, {"removed_at", "gone"}, {"done_at", "done"}, {"remind_at", "rem"},
                   {"start", "slot"}, {"minutes", "slot"}, {"note", "note"}, {"link", "link"},
                   {"place", "place"}, {"muted", "mute"}, {"routine_uid", "rout"}, {"dropped_at", "drop"},
                   {"date", "at"}});
  changed("routine", {{"text", "text"}, {"rule", "rule"}, {"remind", "rem"}, {"minutes", "min"},
                      {"paused", "paused"}, {"muted", "mute"}});
  // "*" stands for every field of the new routine, as early_ms accepts it beside the field's own
  // stamp.
  early_trigger(b, im, "routine", "INSERT", "1", "*");
  // The condition 1 stamps "v" on each update that sets the column, changed or not.
  early_trigger(b, im, "track", "UPDATE OF ended", "1", "v");
  early_trigger(b, im, "track", "UPDATE OF started", "1", "v");
  early_trigger(b, im, "track", "INSERT", "1", "*");

  // Purchases are identified by `item` instead of a uid, so early_trigger, which reads new.uid,
  // does not fit. Only a real change of `active` is stamped, and "*" is not consulted.
  append(b, {"CREATE TRIGGER sync_early_purchase AFTER UPDATE OF active ON purchase WHEN NOT ", im,
             " AND old.active IS NOT new.active\n",
             "             BEGIN INSERT OR REPLACE INTO sync_early VALUES(new.item, 'on', ",
             later_stamp("new.item", "on", "", false), "); END;\n"});
  // Settings are identified by `key`. Without a comparison of old and new, saving the same value
  // again also renews the stamp.
  for (auto event : {"INSERT", "UPDATE"})
    append(b, {"CREATE TRIGGER sync_early_setting_", event, " AFTER ", event, " ON setting WHEN NOT ", im, "\n",
               "             BEGIN INSERT OR REPLACE INTO sync_early VALUES(new.key, 'v', ",
               later_stamp("new.key", "v", "", false), "); END;\n"});
  for (auto table : {"routine", "track"})
    append(b, {"CREATE TRIGGER sync_early_", table, "_gone AFTER DELETE ON ", table, " WHEN NOT ", im,
               " AND old.uid IS NOT NULL\n",
               "             BEGIN INSERT OR REPLACE INTO sync_early VALUES(old.uid, 'gone', ", kNowMs,
               "); END;\n"});
  return b;
}

// Every trigger in the database is taken, whatever its name, except those named "sqlite_"; the
// name patterns narrow only tables and indexes.
store::Status drop_sync_triggers(store::Connection& db) {
  // '_' is a LIKE wildcard: escaped, so only names that really begin
  // "sync_" or end "_uid" match. Only indexes are taken by the "_uid" ending;
  // a table of that name is not ours to drop.
  auto q = db.prepare_once(
      "SELECT type, name FROM sqlite_master WHERE (type = 'trigger' OR name LIKE 'sync\\_%' ESCAPE '\\'"
      " OR (type = 'index' AND name LIKE '%\\_uid' ESCAPE '\\')) AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (!q) return q.error();
  // The names are collected before the first DROP, because SQLite refuses to drop a table or index
  // while a SELECT is still running.
  std::vector<std::pair<std::string, std::string>> found;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    found.emplace_back(q->text(0), q->text(1));
  }
  // Indexes and triggers go first and tables in a second pass. Dropping a table also removes its
  // indexes and triggers, and IF EXISTS tolerates names that are already gone.
  for (const auto& [type, name] : found) {
    if (type == "index" || type == "trigger") {
      std::string kind = type == "index" ? "INDEX" : "TRIGGER";
      if (auto s = db.exec("DROP " + kind + " IF EXISTS " + store::quoted_identifier(name)); !s) return s;
    }
  }
  for (const auto& [type, name] : found) {
    if (type == "table")
      if (auto s = db.exec("DROP TABLE IF EXISTS " + store::quoted_identifier(name)); !s) return s;
  }
  return {};
}

namespace {

// The origin comes from the oldest task and the oldest revision, so two copies of one database
// arrive at the same value and from it at the same uids.
store::Result<std::string> make_origin(store::Connection& db) {
  auto q = db.prepare_once("SELECT (SELECT min(added_at) FROM task), (SELECT min(at) FROM revision)");
  if (!q) return q.error();
  auto row = q->step();
  if (!row) return row.error();
  // With no task and no revision there is nothing to derive from, and a constant would be shared
  // by all empty databases, so 12 random bytes are used.
  if (q->is_null(0) && q->is_null(1)) {
    auto bytes = crypt::random_bytes(12);
    if (!bytes) return bytes.error();
    return crypt::hex(*bytes);
  }
  std::string added = q->is_null(0) ? "" : std::to_string(q->int64(0));
  std::string at = q->is_null(1) ? "" : q->text(1);
  return crypt::derived_id({"origin", added, at});
}

store::Status derive_uids(store::Connection& db, std::string_view table, std::string_view key,
                          std::string_view origin) {
  // Rows are read in full before the first update, so no query walks the table while it is being
  // changed.
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    auto q = db.prepare_once("SELECT id, " + std::string(key) + " FROM " + std::string(table));
    if (!q) return q.error();
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      rows.emplace_back(q->int64(0), q->text(1));
    }
  }
  auto update = db.prepare_once("UPDATE " + std::string(table) + " SET uid = ?2 WHERE id = ?1");
  if (!update) return update.error();
  for (const auto& [id, text] : rows) {
    // The table name is part of the input, so a track and a focus with the same id and start still
    // get different uids. Existing uids are overwritten too, as the update has no condition on
    // them.
    update->bind_all(id, crypt::derived_id({"before sync", table, text, origin}));
    if (auto s = update->run(); !s) return s;
    // SQLite does not accept new bindings on a statement that has run until it is reset.
    update->reset();
  }
  return {};
}

// When each task last changed, as far as the tables tell: field "*" from
// the task's own times, "s" also from the last revision of its day.
constexpr std::string_view kSeedEarly = R"sql(
INSERT OR REPLACE INTO sync_early(uid, field, ms)
  SELECT uid, '*', 1000 * max(added_at, coalesce(done_at, 0), coalesce(removed_at, 0))
  FROM task WHERE uid IS NOT NULL;
INSERT OR REPLACE INTO sync_early(uid, field, ms)
  SELECT t.uid, 's', 1000 * max(
      coalesce((SELECT max(CAST(strftime('%s', r.at) AS INTEGER)) FROM revision r WHERE r.date = t.date), 0),
      (SELECT max(max(u.added_at, coalesce(u.done_at, 0), coalesce(u.removed_at, 0)))
         FROM task u WHERE u.date = t.date))
  FROM task t WHERE t.uid IS NOT NULL;
)sql";

}  // namespace

// The order matters: the origin feeds the uids, the routines' uids feed routine_uid in task, and
// the early stamps are stored under the finished task uids.
store::Status seed_early(store::Connection& db) {
  auto origin = make_origin(db);
  if (!origin) return origin.error();
  if (auto s = db.run("INSERT OR REPLACE INTO sync_kv(key, value) VALUES(?1, ?2)", "origin", *origin); !s)
    return s;
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"task", "id || '/' || added_at"},
      {"routine", "id || '/' || text || '/' || rule"},
      {"track", "id || '/' || started"},
      {"focus", "id || '/' || started"},
  };
  for (const auto& [table, key] : keys)
    if (auto s = derive_uids(db, table, key, *origin); !s) return s;
  // A task whose routine no longer exists still gets a value, such as "gone-12" for routine_id 12,
  // so it goes on counting as a routine's task where routine_uid is tested for NULL.
  if (auto s = db.exec("UPDATE task SET routine_uid = coalesce((SELECT uid FROM routine r WHERE r.id = routine_id), "
                       "'gone-' || routine_id)\nWHERE routine_id IS NOT NULL");
      !s)
    return s;
  // A task added at 100, done at 250 and not removed gets "*" at 250000. Its "s" can be later,
  // because it also takes in the day's revisions and the other tasks of that date.
  return db.exec(kSeedEarly);
}

}  // namespace corvane::sync::state
