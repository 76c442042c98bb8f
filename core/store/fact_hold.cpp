/*
 * Checks, makes and drops the schema objects behind remembered facts, and opens the transaction
 * those facts are read in. The counting functions walk sqlite_master through one helper;
 * ensure_made counts without a lock, then again inside a write transaction before it drops and
 * makes anything. FactHold tries for the write lock with no wait, falls back to a read, and rolls
 * back unless finish() was reached.
 */
#include "core/store/fact_hold.h"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace store {

namespace {

// Each row of sqlite_master as `each` (type, name, table) sees it.
Status each_schema_row(Connection& db,
                       const std::function<void(std::string_view, std::string_view, std::string_view)>& each) {
  auto q = db.prepare_once("SELECT type, name, tbl_name FROM sqlite_master");
  if (!q) return q.error();
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) return {};
    each(q->text_view(0), q->text_view(1), q->text_view(2));
  }
}

bool is_object(const SchemaObject& o, std::string_view type, std::string_view name, std::string_view table) {
  return o.name == name && o.type == type && o.table == table;
}

}  // namespace

// Type and name are unique in a schema, so an entry matches at most one row, and a count equal to
// made.size() means none is lacking.
Result<std::size_t> count_made(Connection& db, Made made) {
  std::size_t found = 0;
  auto read = each_schema_row(db, [&](std::string_view type, std::string_view name, std::string_view table) {
    for (const SchemaObject& o : made)
      if (is_object(o, type, name, table)) ++found;
  });
  if (!read) return read.error();
  return found;
}

Result<bool> all_made(Connection& db, std::initializer_list<Made> all) {
  std::size_t wanted = 0, found = 0;
  for (Made made : all) wanted += made.size();
  auto read = each_schema_row(db, [&](std::string_view type, std::string_view name, std::string_view table) {
    for (Made made : all)
      for (const SchemaObject& o : made)
        if (is_object(o, type, name, table)) ++found;
  });
  if (!read) return read.error();
  return found == wanted;
}

Status ensure_made(Connection& db, Made objects, std::string_view holders, std::string_view make) {
  auto found = count_made(db, objects);
  if (!found) return found.error();
  if (*found == objects.size()) return {};
  // Holds the write lock from the second count to the commit. It fails inside an open transaction,
  // so the caller must have none.
  if (auto s = db.begin_immediate(); !s) return s;
  // Another program may have made them meanwhile.
  auto again = count_made(db, objects);
  Status made = !again ? Status(again.error()) : Status();
  if (made && *again != objects.size()) {
    // A partial set is not patched: with two of three present, all holders go and `make` runs
    // whole. A failure rolls the drops back too.
    made = drop_holders(db, holders);
    if (made) made = db.exec(make);
  }
  if (!made) {
    db.rollback_quietly();
    return made;
  }
  if (auto s = db.commit(); !s) {
    db.rollback_quietly();
    return s;
  }
  return {};
}

Status drop_holders(Connection& db, std::string_view holders) {
  std::vector<std::pair<std::string, std::string>> found;
  {
    // The query is finished before the first drop, as SQLite will not drop a table while a
    // statement is still reading.
    auto q = db.prepare_once(holders);
    if (!q) return q.error();
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      found.emplace_back(q->text(0), q->text(1));
    }
  }
  for (const auto& [type, name] : found) {
    std::string kind = type;
    // Right only for a to z, which is all that sqlite_master's type names contain.
    for (char& c : kind) c = static_cast<char>(c - 'a' + 'A');
    // Dropping a table took its own triggers and indexes along.
    if (auto s = db.exec("DROP " + kind + " IF EXISTS main." + quoted_identifier(name)); !s) return s;
  }
  return {};
}

bool begin_write_at_once(Connection& db) {
  if (db.in_transaction() || sqlite3_db_readonly(db.raw(), "main") != 0) return false;
  auto timeout = db.query_int("PRAGMA busy_timeout");
  // With no timeout a taken lock fails at once; the former value is put back whether or not the
  // write began.
  if (!timeout || !db.busy_timeout(0)) return false;
  const bool began = static_cast<bool>(db.begin_immediate());
  (void)db.busy_timeout(static_cast<int>(timeout->value_or(0)));
  return began;
}

FactHold::FactHold(Connection& db) : db_(db) {
  if (db.in_transaction()) return;
  // A read never waits for another program's write: then the facts are
  // read without being remembered.
  writes_ = owns_ = begin_write_at_once(db);
  if (!owns_) owns_ = static_cast<bool>(db.begin_deferred());
}

FactHold::~FactHold() {
  if (owns_) db_.rollback_quietly();
}

void FactHold::finish() {
  if (!owns_) return;
  // Cleared first, so the destructor and a second call do nothing.
  owns_ = false;
  if (!db_.commit()) db_.rollback_quietly();
}

}  // namespace store
