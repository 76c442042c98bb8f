#include "app/sync/now.h"

#include "app/sync/view.h"
#include "core/l10n.h"

namespace app::sync {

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

}  // namespace app::sync
