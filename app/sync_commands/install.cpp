#include "app/sync_commands/install.h"

#include "app/sync/settings_jobs.h"
#include "app/sync_commands/now.h"
#include "app/sync_commands/round_stub.h"
#include "app/sync_commands/sign_in.h"

namespace app::sync {

void install_sync_commands() {
  set_job("google_sign_in", sign_in_job);
  set_job("google_sign_out", sign_out_job);
  set_job("sync_now", [](SyncApp& app, JobArgs&) { return now_job(app, stand_in::round); });
  set_round_lock([] { return std::unique_lock<std::mutex>(stand_in::round_lock()); });
  stand_in::set_plan_hooks_over_plan();
}

}  // namespace app::sync
