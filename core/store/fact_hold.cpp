#include "core/store/fact_hold.h"

#include <sqlite3.h>

namespace store {

FactHold::FactHold(Connection& db) : db_(db) {
  if (db.in_transaction()) return;
  if (sqlite3_db_readonly(db.raw(), "main") == 0) {
    // A read never waits for another program's write: then the facts are
    // read without being remembered.
    auto timeout = db.query_int("PRAGMA busy_timeout");
    if (timeout && db.busy_timeout(0)) {
      writes_ = static_cast<bool>(db.begin_immediate());
      (void)db.busy_timeout(static_cast<int>(timeout->value_or(0)));
      if (writes_) {
        owns_ = true;
        return;
      }
    }
  }
  owns_ = static_cast<bool>(db.begin_deferred());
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
