// "Sync now": one round at once on the command's thread, reported to the
// plan as a Soon round, then the state the pages see.
#pragma once

#include <functional>

#include "app/background/sync_plan.h"
#include "app/sync/jobs.h"

namespace app::sync {

// How the command runs its round (the app's round, set at start-up).
using RoundNow = std::function<Outcome(SyncApp&)>;

// The job over a round runner: "Sync is off." for Off; the plan hears
// every other outcome and the pages get the view, which is the answer
// ("This computer is offline. Corvane syncs when the network is back."
// for a round skipped while offline).
Answered now_job(SyncApp& app, const RoundNow& round);

// The plan after a round that a command ran (as a Soon round).
void report_now_outcome(const Outcome& outcome);

}  // namespace app::sync
