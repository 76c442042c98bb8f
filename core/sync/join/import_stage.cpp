#include "core/sync/join/import_stage.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/sync/state/day_regs.h"

namespace corvane::sync::state {
namespace {

// Rows copied into the staging, or moved out of it, between two looks at
// the budget. A chunk of the move inserts rows into sync_reg's indexes all
// over them, so it is kept well below a slice.
constexpr std::int64_t kCopyChunk = 20000;
constexpr std::int64_t kMoveChunk = 2000;
// The staging's page cache while the import runs (KiB), and SQLite's
// default after it. The staging is in a file: a larger cache reads fewer
// of its pages back, and all of it is resident memory.
constexpr std::int64_t kStagingCacheKiB = 16384;
constexpr std::int64_t kDefaultCacheKiB = 2000;

constexpr const char* kColumns = "kind, uid, field, ms, dev, val, out, home, under";

struct Key {
  std::string uid, kind, field;
};

// The definition of sync_reg and its indexes, made a TEMP table named
// import_reg with indexes of their own names.
store::Result<std::vector<std::string>> staging_schema(store::Connection& db) {
  auto q = db.prepare(
      "SELECT type, sql FROM main.sqlite_master WHERE tbl_name = 'sync_reg' AND sql IS NOT NULL "
      "ORDER BY type = 'index', name");
  if (!q) return q.error();
  std::vector<std::string> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    const bool table = q->text(0) == "table";
    std::string sql = q->text(1);
    // Nothing the import reads asks for the registers still to send.
    if (!table && sql.find("(out)") != std::string::npos) continue;
    for (std::size_t at = sql.find("sync_reg"); at != std::string::npos; at = sql.find("sync_reg", at))
      sql.replace(at, 8, "import_reg");
    const std::string word = table ? "TABLE " : "INDEX ";
    const std::size_t at = sql.find(word);
    if (at == std::string::npos) return store::Error::message("The register table's definition is not readable.");
    if (table)
      sql.replace(at, word.size(), "TEMP TABLE ");
    else
      sql.insert(at + word.size(), "temp.");
    out.push_back(std::move(sql));
  }
  q->reset();
  if (out.empty()) return store::Error::message("The register table's definition is not readable.");
  return out;
}

// The key a prepared query's first row names (uid, kind, field), if any.
store::Result<std::optional<Key>> first_key(store::Stmt& q) {
  auto row = q.step();
  if (!row) return row.error();
  std::optional<Key> key;
  if (*row) key = Key{q.text(0), q.text(1), q.text(2)};
  q.reset();
  return key;
}

store::Result<std::optional<Key>> move_cursor(store::Connection& db) {
  auto q = db.prepare("SELECT uid, kind, field FROM temp.import_state WHERE uid IS NOT NULL");
  if (!q) return q.error();
  return first_key(*q);
}

// The key of the last of the next `kMoveChunk` rows to move after the
// cursor, or none when fewer are left.
store::Result<std::optional<Key>> chunk_end(store::Connection& db, const std::optional<Key>& after) {
  auto q = db.prepare(after ? "SELECT uid, kind, field FROM temp.import_reg WHERE staged AND (uid, kind, field) > "
                              "(?1, ?2, ?3) ORDER BY uid, kind, field LIMIT 1 OFFSET ?4"
                            : "SELECT uid, kind, field FROM temp.import_reg WHERE staged "
                              "ORDER BY uid, kind, field LIMIT 1 OFFSET ?4");
  if (!q) return q.error();
  if (after) q->bind_all(after->uid, after->kind, after->field);
  q->bind(4, kMoveChunk - 1);
  return first_key(*q);
}

// Moves the staged rows after `after` up to `until` (to the end when none).
store::Status move_rows(store::Connection& db, const std::optional<Key>& after, const std::optional<Key>& until) {
  std::string sql = std::string("INSERT OR REPLACE INTO main.sync_reg(") + kColumns + ") SELECT " + kColumns +
                    " FROM temp.import_reg WHERE staged";
  if (after) sql += " AND (uid, kind, field) > (?1, ?2, ?3)";
  if (until) sql += " AND (uid, kind, field) <= (?4, ?5, ?6)";
  sql += " ORDER BY uid, kind, field";
  auto q = db.prepare(sql);
  if (!q) return q.error();
  if (after) q->bind_all(after->uid, after->kind, after->field);
  if (until) {
    q->bind(4, until->uid);
    q->bind(5, until->kind);
    q->bind(6, until->field);
  }
  return q->run();
}

}  // namespace

store::Result<bool> staging_matches(store::Connection& db, std::string_view progress) {
  auto exists = db.query_int("SELECT count(*) FROM temp.sqlite_master WHERE name IN ('import_state', 'import_reg')");
  if (!exists) return exists.error();
  if (exists->value_or(0) != 2) return false;
  auto q = db.prepare("SELECT progress = ?1 AND changes = total_changes() FROM temp.import_state");
  if (!q) return q.error();
  q->bind(1, progress);
  auto row = q->step();
  if (!row) return row.error();
  const bool same = *row && q->int64(0) != 0;
  q->reset();
  return same;
}

store::Status drop_staging(store::Connection& db) {
  return db.exec(
      "DROP TABLE IF EXISTS temp.import_reg; DROP TABLE IF EXISTS temp.import_state; "
      "DROP TABLE IF EXISTS temp.sync_reg");
}

store::Status begin_staging(store::Connection& db) {
  if (auto s = drop_staging(db); !s) return s;
  auto schema = staging_schema(db);
  if (!schema) return schema.error();
  for (const std::string& sql : *schema)
    if (auto s = db.exec(sql); !s) return s;
  // Rows written through put_reg name their columns, so they take the
  // default: staged. Rows copied from sync_reg say they are not.
  return db.exec(
      "ALTER TABLE temp.import_reg ADD COLUMN staged INTEGER NOT NULL DEFAULT 1;"
      "CREATE TEMP TABLE import_state(progress TEXT NOT NULL, changes INTEGER NOT NULL, copied INTEGER NOT NULL, "
      "uid TEXT, kind TEXT, field TEXT);"
      "INSERT INTO temp.import_state VALUES('', -1, 0, NULL, NULL, NULL)");
}

store::Result<bool> copy_into_staging(store::Connection& db, const std::function<bool()>& stop, bool& worked) {
  auto copied = db.query_int("SELECT copied FROM temp.import_state");
  if (!copied) return copied.error();
  if (copied->value_or(0)) return true;
  const std::string insert = std::string("INSERT INTO temp.import_reg(") + kColumns + ", staged) SELECT " + kColumns +
                             ", 0 FROM main.sync_reg";
  for (bool first = true;; first = false) {
    if (!first && stop()) return false;
    // The rows are copied in key order, so the last one copied is where
    // the copy goes on.
    auto q = db.prepare("SELECT uid, kind, field FROM temp.import_reg ORDER BY uid DESC, kind DESC, field DESC LIMIT 1");
    if (!q) return q.error();
    auto last = first_key(*q);
    if (!last) return last.error();
    auto copy = db.prepare(insert + (*last ? " WHERE (uid, kind, field) > (?1, ?2, ?3)" : "") +
                           " ORDER BY uid, kind, field LIMIT ?4");
    if (!copy) return copy.error();
    if (*last) copy->bind_all((*last)->uid, (*last)->kind, (*last)->field);
    copy->bind(4, kCopyChunk);
    if (auto s = copy->run(); !s) return s.error();
    const int n = db.changes();
    if (n > 0) worked = true;
    if (n < kCopyChunk) {
      if (auto s = db.exec("UPDATE temp.import_state SET copied = 1"); !s) return s.error();
      return true;
    }
  }
}

store::Status StagingNamed::open() {
  if (auto s = set_aside_day_regs(db_); !s) return s;
  if (auto s = db_.exec("ALTER TABLE temp.import_reg RENAME TO sync_reg"); !s) return s;
  open_ = true;
  return {};
}

store::Status StagingNamed::close() {
  if (!open_) return {};
  open_ = false;
  return db_.exec("ALTER TABLE temp.sync_reg RENAME TO import_reg");
}

StagingNamed::~StagingNamed() { (void)close(); }

store::Result<bool> move_staging(store::Connection& db, const std::function<bool()>& stop) {
  auto after = move_cursor(db);
  if (!after) return after.error();
  for (bool first = true;; first = false) {
    if (stop()) {
      // A staging with nothing left to move is done at once.
      auto left = db.prepare(*after ? "SELECT EXISTS(SELECT 1 FROM temp.import_reg WHERE staged AND "
                                      "(uid, kind, field) > (?1, ?2, ?3))"
                                    : "SELECT EXISTS(SELECT 1 FROM temp.import_reg WHERE staged)");
      if (!left) return left.error();
      if (*after) left->bind_all((*after)->uid, (*after)->kind, (*after)->field);
      auto row = left->step();
      if (!row) return row.error();
      const bool any = *row && left->int64(0) != 0;
      left->reset();
      if (!any) return true;
      if (!first) break;
      return false;
    }
    auto until = chunk_end(db, *after);
    if (!until) return until.error();
    if (auto s = move_rows(db, *after, *until); !s) return s.error();
    if (!*until) return true;
    *after = std::move(*until);
  }
  if (auto s = db.run("UPDATE temp.import_state SET uid = ?1, kind = ?2, field = ?3", (*after)->uid, (*after)->kind,
                      (*after)->field);
      !s)
    return s.error();
  return false;
}

store::Status mark_staging(store::Connection& db, std::string_view progress) {
  // The update's own change is counted once it is done.
  return db.run("UPDATE temp.import_state SET progress = ?1, changes = total_changes() + 1", progress);
}

store::Status staging_cache(store::Connection& db, bool importing) {
  return db.exec("PRAGMA temp.cache_size = -" + std::to_string(importing ? kStagingCacheKiB : kDefaultCacheKiB));
}

store::Status staging_store(store::Connection& db, bool importing) {
  auto now = db.query_int("PRAGMA temp_store");
  if (!now) return now.error();
  const bool in_file = now->value_or(0) == 1;
  if (in_file != importing)
    if (auto s = db.exec(importing ? "PRAGMA temp_store = FILE" : "PRAGMA temp_store = DEFAULT"); !s) return s;
  if (!importing) return {};
  // Without a rollback journal: a slice's first write to a page of the
  // staging would copy the page into it, and slices write pages all over
  // the staging. A slice that fails gives the staging up (see
  // import_slice), so nothing reads what a rollback could not undo.
  return db.exec("PRAGMA temp.journal_mode = OFF");
}

}  // namespace corvane::sync::state
