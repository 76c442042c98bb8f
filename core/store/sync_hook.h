// SyncHook: what sync adds to every store, supplied from above. The store
// knows the sync tables only as SQL it is handed; the sync library installs
// the one hook of the process (corvane::sync::install_store_hook, which its
// open_store does first) and the store calls it at fixed points: inside its
// write transaction just before COMMIT, after the commit, while building the
// schema, and where a removal, a purge, a restore or a hand-out has sync
// records to keep in step.
//
// Until a hook is installed the store refuses to open a database for
// writing, and refuses to commit: a program that forgot to install it fails
// at its first open instead of writing changes no other device would see.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"

namespace md {
struct Task;
}

namespace store {

class SyncHook {
 public:
  virtual ~SyncHook() = default;

  // The change capture, run inside the caller's write transaction just
  // before its COMMIT; an error rolls the write back.
  virtual Status capture(Connection& db) const = 0;
  // The write's transaction committed.
  virtual void committed(Connection& db) const = 0;
  // A store write is about to read `date`'s page to change it: when sync
  // took in other devices' changes of that day without rebuilding its page
  // yet, the page is rebuilt now, so that the write edits what the day
  // holds and not an older page whose merge could undo the edit.
  virtual Status catch_up_day(Connection& db, std::string_view date) const = 0;
  // The store parsed the text it just saved for a day; the capture reads
  // that text next.
  virtual void offer_page(Connection& db, std::string_view text, std::vector<md::Task> tasks) const = 0;

  // The schema step that brings in sync: drops what an earlier attempt
  // left, and (once the identity columns exist) builds the sync tables,
  // seeds them and installs the change triggers.
  virtual Status drop_schema(Connection& db) const = 0;
  virtual Status build_schema(Connection& db) const = 0;

  // The uids of the task lines removed with a task, as sync recorded them.
  virtual Result<std::vector<std::string>> dropped_lines(Connection& db, std::string_view uid) const = 0;
  // The purged tasks' text-bearing fields are blank from now on. Answers
  // whether sync had shared the text of any of them: the history it keeps
  // of every shared change still holds it then.
  virtual Result<bool> wipe_registers(Connection& db, const std::vector<std::string>& uids) const = 0;
  // A restored copy (never the live database) gets sync bookkeeping of its
  // own, given whether the data it replaces had been taken into sync and
  // the device id that data synced under ("" for none).
  virtual Status reset_after_restore(Connection& copy, bool present_imported,
                                     std::string_view present_device) const = 0;
  // The identifier every device derives alike for a routine's hand-out on
  // a day.
  virtual std::string handout_id(std::string_view routine_uid, std::string_view date) const = 0;
};

// Installs the process's hook; the hook must outlive every store. Installing
// again replaces it (the sync library installs one and the same).
void install_sync_hook(const SyncHook& hook);
// Takes the hook out again, so that a test can prove that a program
// installs it itself.
void remove_sync_hook_for_testing();
// The installed hook, or nullptr.
const SyncHook* sync_hook();
// The refusal of a store while no hook is installed.
Error no_sync_hook();

}  // namespace store
