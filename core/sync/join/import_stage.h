// Where the first import writes its registers before they reach sync_reg.
//
// Register keys are random, so importing day by day would insert each
// slice's registers all over sync_reg and its indexes, and every slice's
// commit would rewrite most of their pages into the write-ahead log. The
// import instead writes into a TEMP table of its own connection (no log, no
// syncing) that starts as a copy of sync_reg, so that everything the import
// reads back is as it would be in sync_reg; the rows it wrote are then
// moved into sync_reg in key order, so that each slice of the move fills
// neighbouring pages.
//
// The staging lives only as long as the connection and only while nothing
// else wrote on it: the import's progress record, written in the same
// transactions as the staging, tells whether the staging still matches.
// When it does not (a restart, another connection's import, any write on
// the connection between two slices), the import begins its days again;
// registers already moved stay, and the import writes the same ones again.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

// Whether this connection holds a staging that matches `progress`, the
// text of the stored progress record, and nothing was written on the
// connection since that record was saved.
store::Result<bool> staging_matches(store::Connection& db, std::string_view progress);

// Drops any staging of the connection and makes an empty one.
store::Status begin_staging(store::Connection& db);

// Copies sync_reg into the staging, a chunk at a time until `stop` says
// so (at least one chunk). Answers whether the copy is complete; `worked`
// is set when rows were copied.
store::Result<bool> copy_into_staging(store::Connection& db, const std::function<bool()>& stop, bool& worked);

// While one of these lives, `sync_reg` names the staging on this
// connection (a TEMP table comes before the main database's table of the
// same name); `main.sync_reg` is still the table itself.
class StagingNamed {
 public:
  explicit StagingNamed(store::Connection& db) : db_(db) {}
  StagingNamed(const StagingNamed&) = delete;
  StagingNamed& operator=(const StagingNamed&) = delete;
  ~StagingNamed();
  store::Status open();
  store::Status close();

 private:
  store::Connection& db_;
  bool open_ = false;
};

// Moves the registers the import wrote into sync_reg in key order, a chunk
// at a time until `stop` says so (at least one chunk). Answers whether
// every one is moved; the staging is left for the caller to drop.
store::Result<bool> move_staging(store::Connection& db, const std::function<bool()>& stop);

// Records the progress text just saved and the connection's count of
// changes, for `staging_matches`. Last write of the import's transaction.
store::Status mark_staging(store::Connection& db, std::string_view progress);

// Drops the staging, if any.
store::Status drop_staging(store::Connection& db);

// The page cache of the staging while the import runs, and after it.
store::Status staging_cache(store::Connection& db, bool importing);

// Where the connection's TEMP tables live while the import runs: in a
// temporary file of their own (removed as it is opened), not in memory. A
// staging that starts as a copy of sync_reg holds every register of the
// account once a computer joins, and of every year of its own on the first
// import, which in memory would be held all at once; in a file only its
// page cache is (staging_cache), and SQLite writes a temporary file's
// pages out only once a commit finds a quarter of that cache changed, or
// the cache is full. Switching drops every TEMP table of the connection
// (none but the staging's), which is also the quickest way to give the
// staging up. While importing, TEMP tables keep no rollback journal: a
// transaction that fails must give the staging up before it is used
// again. Only outside a transaction.
store::Status staging_store(store::Connection& db, bool importing);

}  // namespace corvane::sync::state
