// Deleting removed tasks for good: what a purge would delete, and what it
// did.
#pragma once

#include <cstdint>
#include <string>

namespace store {

// How many removed tasks a purge would delete for good, with the warning
// the user reads first.
struct RemovedCount {
  std::int64_t fallen = 0;  // open ones
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::string notice;
};

// What a purge did: the tasks asked for and deleted (not counting those
// removed along with them), and the kept versions of their days that still
// hold their text because cutting it would have changed other tasks.
struct Purged {
  std::int64_t deleted = 0;
  std::int64_t kept_versions = 0;
  // Sync had shared their text: the history of changes it keeps, in this
  // database and on every device it reached, still holds it.
  bool in_sync_history = false;
  // "Deleted {n} for good." and, when versions were kept, why, and where
  // the text is still kept; translated.
  std::string said() const;
  friend bool operator==(const Purged& a, const Purged& b) {
    return a.deleted == b.deleted && a.kept_versions == b.kept_versions && a.in_sync_history == b.in_sync_history;
  }
};

}  // namespace store
