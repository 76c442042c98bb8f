#include "app/sync/now.h"

#include <mutex>
#include <string>

#include "app/sync/round.h"
#include "app/sync/view.h"
#include "core/base/l10n.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"

namespace app::sync {

namespace {

// The file of the commands' database.
std::string commands_file(SyncApp& app) {
  auto file = app.db.with([](store::Store& s) -> store::Result<std::string> { return corvane::sync::database_file(s); });
  return file ? *file : std::string();
}

}  // namespace

Answered now_job(SyncApp& app, const RoundNow& round) {
  std::optional<StoreView> after;
  const Outcome outcome = round(app, after);
  if (outcome.kind == Outcome::Off) return fail(l10n::fill("Sync is off."));
  auto view = after ? emit_sync_status(app, *after) : emit_sync_status(app);
  if (!view) return view;
  if (outcome.kind == Outcome::Skipped) {
    return fail(l10n::fill("This computer is offline. Corvane syncs when the network is back."));
  }
  return view;
}

Outcome round_now(SyncApp& app, std::optional<StoreView>& after) {
  RoundApp settings = round_app();
  const std::string file = commands_file(app);
  if (settings.database.empty() && !file.empty()) {
    settings.database = file;
    set_round_app(settings);
  }
  Outcome outcome = run_round_now(app.state);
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

Answered sync_now_job(SyncApp& app, JobArgs&) { return now_job(app, round_now); }

}  // namespace app::sync
