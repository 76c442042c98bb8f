#include "core/store/fact_hold.h"

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace store {

Status ensure_made(Connection& db, std::string_view count, std::int64_t expected, std::string_view holders,
                   std::string_view make) {
  auto found = db.query_int(count);
  if (!found) return found.error();
  if (found->value_or(0) == expected) return {};
  if (auto s = db.begin_immediate(); !s) return s;
  // Another program may have made them meanwhile.
  auto again = db.query_int(count);
  Status made = !again ? Status(again.error()) : Status();
  if (made && again->value_or(0) != expected) {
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
    for (char& c : kind) c = static_cast<char>(c - 'a' + 'A');
    // Dropping a table took its own triggers and indexes along.
    if (auto s = db.exec("DROP " + kind + " IF EXISTS main." + quoted_identifier(name)); !s) return s;
  }
  return {};
}

bool begin_write_at_once(Connection& db) {
  if (db.in_transaction() || sqlite3_db_readonly(db.raw(), "main") != 0) return false;
  auto timeout = db.query_int("PRAGMA busy_timeout");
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
  owns_ = false;
  if (!db_.commit()) db_.rollback_quietly();
}

}  // namespace store
