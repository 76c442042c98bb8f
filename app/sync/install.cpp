#include "app/sync/install.h"

#include <sqlite3.h>

#include "core/store/store.h"

#include "app/sync/google_access.h"
#include "app/sync/round.h"
#include "app/sync/thread.h"
#include "app/sync/now.h"
#include "app/sync/sign_in.h"

namespace app::sync {

namespace {

std::string commands_file(SyncApp& app) {
  auto file = app.db.with([](store::Store& s) -> store::Result<std::string> {
    const char* f = sqlite3_db_filename(s.db().raw(), "main");
    return std::string(f ? f : "");
  });
  return file ? *file : std::string();
}

// Sync now rounds on the database the commands use: where no sync thread
// said which one, the commands' own file.
Outcome round_now(SyncApp& app, std::optional<StoreView>& after) {
  RoundApp settings = round_app();
  const std::string file = commands_file(app);
  if (settings.database.empty() && !file.empty()) {
    settings.database = file;
    set_round_app(settings);
  }
  Outcome outcome = run_round_now();
  // The round's writes left the commands' connection with a stale page
  // cache, while the round's own connection read the same pages at its
  // start: the view reads there when it is the same file and no other
  // round has taken the lock meanwhile (never waiting for one).
  if (outcome.kind == Outcome::Off || file.empty() || settings.database != file) return outcome;
  std::unique_lock lock(round_lock(), std::try_to_lock);
  if (!lock) return outcome;
  auto store = sync_store(settings.database);
  if (!store) return outcome;
  auto seen = read_store_view(**store);
  if (seen) after = std::move(*seen);
  return outcome;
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
