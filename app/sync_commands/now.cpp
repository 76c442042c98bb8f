/*
 * Runs one sync round for a command and, unless sync is off, feeds its outcome to the shared plan
 * before the status view is emitted.
 */
#include "app/sync_commands/now.h"

#include "app/sync/view.h"
#include "core/l10n.h"

namespace app::sync {

void report_now_outcome(const Outcome& outcome) {
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    plan_after_round(p, Request::Soon, outcome, uptime_ms());
  }
  p.cv.notify_all();
}

Answered now_job(SyncApp& app, const RoundNow& round) {
  const Outcome outcome = round(app);
  if (outcome.kind == Outcome::Off) return fail(l10n::fill("Sync is off."));
  report_now_outcome(outcome);
  auto view = emit_sync_status(app);
  if (!view) return view;
  // Checked only after the plan and the view have been updated, so an offline round still reaches
  // both.
  if (outcome.kind == Outcome::Skipped) {
    return fail(l10n::fill("This computer is offline. Corvane syncs when the network is back."));
  }
  return view;
}

}  // namespace app::sync
