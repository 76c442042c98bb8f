#include "app/sync_commands/install.h"

#include <sqlite3.h>

#include "core/store/store.h"

#include "app/sync/google_access.h"
#include "app/sync/round.h"
#include "app/sync/thread.h"
#include "app/sync_commands/now.h"
#include "app/sync_commands/sign_in.h"

namespace app::sync {

namespace {

// Sync now rounds on the database the commands use: where no sync thread
// said which one, the commands' own file.
Outcome round_now(SyncApp& app) {
  RoundApp settings = round_app();
  if (settings.database.empty()) {
    auto file = app.db.with([](store::Store& s) -> store::Result<std::string> {
      const char* f = sqlite3_db_filename(s.db().raw(), "main");
      return std::string(f ? f : "");
    });
    if (file && !file->empty()) {
      settings.database = *file;
      set_round_app(std::move(settings));
    }
  }
  return run_round_now();
}

}  // namespace

void install_sync_commands() {
  set_job("google_sign_in", sign_in_job);
  set_job("google_sign_out", sign_out_job);
  set_job("sync_now", [](SyncApp& app, JobArgs&) { return now_job(app, round_now); });
  // The signed-in account decides a Google place; the stored place only
  // names it.
  set_google_carrier([](std::string_view) { return google_carrier(); });
  // The status view reads the plan even where no sync thread runs.
  install_plan_hooks();
}

}  // namespace app::sync
