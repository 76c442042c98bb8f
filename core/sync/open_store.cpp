/*
 * Connects the store to sync and opens stores with that connection in place. Hook hands each call
 * from the store on to the state functions, or to crypt for an id, and holds no data itself. Both
 * opening functions install the hook first and only then open, an order they must keep for the
 * store to have it from the start.
 */
#include "core/sync/open_store.h"

#include <initializer_list>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "core/md/md.h"
#include "core/store/sync_hook.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/capture.h"
#include "core/sync/state/day_regs.h"
#include "core/sync/state/state.h"

namespace corvane::sync {
namespace {

// It has no members and its methods are const, so a single instance serves every connection.
class Hook final : public store::SyncHook {
 public:
  store::Status capture(store::Connection& db) const override { return state::try_capture(db); }
  void committed(store::Connection& db) const override { state::committed_day_regs(db); }
  store::Status catch_up_day(store::Connection& db, std::string_view date) const override {
    return state::catch_up_day(db, date);
  }
  void offer_page(store::Connection& db, std::string_view text, std::vector<md::Task> tasks) const override {
    state::offer_page(db, text, std::move(tasks));
  }
  store::Status drop_schema(store::Connection& db) const override { return state::drop_sync_triggers(db); }
  // The order matters: the triggers come last, after the tables exist and have been seeded. The
  // first step that fails ends the build with its error.
  store::Status build_schema(store::Connection& db) const override {
    if (auto s = db.exec(state::tables()); !s) return s;
    if (auto s = state::seed_early(db); !s) return s;
    return db.exec(state::install_triggers());
  }
  store::Result<std::vector<std::string>> dropped_lines(store::Connection& db,
                                                        std::string_view uid) const override {
    return state::dropped_lines(db, uid);
  }
  store::Result<bool> wipe_registers(store::Connection& db, const std::vector<std::string>& uids) const override {
    return state::wipe_registers(db, uids);
  }
  store::Status reset_after_restore(store::Connection& copy, bool present_imported,
                                    std::string_view present_device) const override {
    return state::reset_after_restore(copy, present_imported, present_device);
  }
  std::string handout_id(std::string_view routine_uid, std::string_view date) const override {
    // Only the fixed label, the routine's uid and the date go into the id, nothing tied to the
    // device or the moment.
    return crypt::derived_id({"handout", routine_uid, date});
  }
};

}  // namespace

void install_store_hook() {
  // A local static is built once even if several threads arrive together, and it lives until the
  // process ends, so the store can go on using it after this call.
  static const Hook hook;
  store::install_sync_hook(hook);
}

store::Result<store::Store> open_store(const std::filesystem::path& path) {
  install_store_hook();
  return store::Store::open(path);
}

store::Result<store::Store> open_default_store() {
  install_store_hook();
  return store::Store::open_default();
}

std::string database_file(store::Store& store) {
  const char* name = sqlite3_db_filename(store.db().raw(), "main");
  // SQLite may return null here, and a std::string must not be built from null. The name is copied
  // because its memory belongs to the connection.
  return name ? name : "";
}

}  // namespace corvane::sync
