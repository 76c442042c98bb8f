// The draft journal: an edit typed in the main page but not saved yet
// survives the app ending. At exit the pending edit is saved to the store,
// or, when that fails, written durably to a draft file beside the
// database. While the app runs, a live draft file holds the pending edit
// too (replaced at most once a second, locked by this process), so a
// crash or a kill while saves fail loses at most the last second. At the
// next start every draft file no live process holds is put back.
//
// A draft file: "<database name>.draft-<ms, 13 digits at least>-<pid>.json"
// in the database's folder, mode 0600, the compact JSON
// {"body":...,"date":...,"rev":...}.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/db_access.h"
#include "core/store/store.h"

namespace app {

// "<database name>.draft-".
std::string draft_prefix(const std::filesystem::path& database);
// The draft file of an edit written at `ms` by process `pid`.
std::filesystem::path draft_path(const std::filesystem::path& database, std::int64_t ms, pid_t pid);
// The file's contents for `edit`.
std::string draft_text(const Pending& edit);

// Writes `text` to `path` durably and never over another file: a new
// ".part" beside it (0600), flushed, renamed without replacing, and the
// folder flushed. A failed step removes the ".part". The system's error
// text on failure.
std::optional<std::string> write_new_file(const std::filesystem::path& path, const std::string& text);

// At exit: saves `edit`, or keeps it in a new draft file. Its fate is one
// line on standard error when the save failed. True when the edit is safe
// (saved or kept), false when it could be kept nowhere.
bool write_draft(const std::filesystem::path& database, const Pending& edit, Db& db);

// At start-up: puts back every draft file of `database` that no live
// process holds, oldest first; the notices (in the user's language) of
// those that could not be put back.
std::vector<std::string> restore_drafts(const std::filesystem::path& database, store::Store& store);

// The live draft file of this process, kept by a thread of its own that
// the pending edit wakes when it changes: written (under an exclusive lock
// held until it is replaced, at most once a second) when the edit changed,
// removed when the edit cleared.
class LiveDraft {
 public:
  LiveDraft(std::filesystem::path database, Draft& draft);
  // Stops the thread; the file stays as it is.
  ~LiveDraft();
  LiveDraft(const LiveDraft&) = delete;
  LiveDraft& operator=(const LiveDraft&) = delete;

  // Looks at the pending edit now (the thread does it after a change).
  void keep();
  // Stops the thread, then removes the live file and lets go of it (the
  // exit path: the edit is saved or journalled by then).
  void discard();
  // The file's path while it exists.
  std::optional<std::filesystem::path> path();

 private:
  void run();
  void stop();
  void keep_locked();

  std::filesystem::path database_;
  Draft& draft_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool changed_ = true;  // the first look is at once
  std::optional<Pending> written_;
  std::filesystem::path path_;
  int fd_ = -1;  // the live file, locked
  std::thread thread_;
};

}  // namespace app
