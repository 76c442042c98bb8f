// A stand-in for the sync thread's round until it runs in the app: one
// round on the commands' store under a process-wide round lock, and the
// plan's part of the status view. Goes once the sync thread has its own.
#pragma once

#include <mutex>

#include "app/background/sync_plan.h"
#include "app/sync/jobs.h"

namespace app::sync::stand_in {

std::mutex& round_lock();
Outcome round(SyncApp& app);
// The plan hooks of the status view over the background plan.
void set_plan_hooks_over_plan();

}  // namespace app::sync::stand_in
