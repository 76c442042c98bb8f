/*
 * Runs a sync round on the calling thread and ties the status view to the shared background plan
 * through hooks. A round goes from the stored status to a carrier and then to the keyed run, and
 * each early exit becomes an Outcome. The hooks touch the plan only under its mutex, and those
 * that change it notify its condition variable once the mutex is released.
 */
#include "app/sync_commands/round_stub.h"

#include "app/sync/google_access.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/settings_jobs.h"
#include "app/sync/view.h"
#include "core/store/store.h"
#include "google/refusal.h"

namespace app::sync::stand_in {

std::mutex& round_lock() {
  static std::mutex m;
  return m;
}

Outcome round(SyncApp& app) {
  std::lock_guard lock(round_lock());
  // Quitting wins over the error text: a failure during shutdown counts as Interrupted, otherwise
  // the text decides between NeedsSignIn and Failed.
  auto failed = [](std::string text) {
    if (QUITTING.load()) return Outcome{Outcome::Interrupted, 0, {}};
    const bool sign_in = google::asks_sign_in(text);
    return Outcome{sign_in ? Outcome::NeedsSignIn : Outcome::Failed, 0, std::move(text)};
  };
  auto status = app.db.with([](store::Store& s) { return s.sync_status(); });
  if (!status) return failed(status.error());
  if (!status->on) return Outcome{Outcome::Off, 0, {}};
  // Only the "google" carrier depends on ONLINE; a round over another carrier goes on while it is
  // false.
  if (status->carrier == "google" && !ONLINE.load()) return Outcome{Outcome::Skipped, 0, {}};
  auto carrier = place_carrier(status->carrier, status->place, false);
  if (!carrier) return failed(carrier.error().text());
  auto ran = app.db.with([&](store::Store& s) {
    auto r = run_with_keys(secrets::sync_service(), s, **carrier, *status);
    if (!r) return store::Result<std::int64_t>(fail(std::move(r).error()));
    return store::Result<std::int64_t>(r->read);
  });
  if (!ran) return failed(ran.error());
  return Outcome{Outcome::Done, *ran, {}};
}

void set_plan_hooks_over_plan() {
  PlanHooks hooks;
  hooks.read = [] {
    Plan& p = plan();
    std::lock_guard lock(p.mutex);
    return PlanView{p.failure, int(p.failures), p.blocked};
  };
  hooks.clear_trouble = [] {
    Plan& p = plan();
    {
      // The old trouble is cleared and the new round requested under one lock, so no reader
      // holding the mutex sees one without the other.
      std::lock_guard lock(p.mutex);
      p.blocked = false;
      p.failures = 0;
      p.failure.reset();
      plan_request(p, Request::Soon, uptime_ms());
    }
    p.cv.notify_all();
  };
  hooks.rearm = [](const corvane::sync::SyncStatus& status) {
    Plan& p = plan();
    {
      std::lock_guard lock(p.mutex);
      if (status.on) {
        p.enabled = true;
        plan_request(p, Request::Soon, uptime_ms());
      } else {
        // Turning sync off is told to the plan as a round that ended Off.
        plan_after_round(p, Request::Soon, Outcome{Outcome::Off, 0, {}}, uptime_ms());
      }
    }
    p.cv.notify_all();
  };
  set_plan_hooks(std::move(hooks));
}

}  // namespace app::sync::stand_in
