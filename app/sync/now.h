// "Sync now": one round at once on the command's thread, reported to the
// plan as a Soon round, then the state the pages see.
#pragma once

#include <functional>
#include <optional>

#include "app/sync/thread_plan.h"
#include "app/sync/jobs.h"

namespace app::sync {

// How the command runs its round (the app's round, its outcome already
// handed to the plan). It may also hand back the store's part of the view
// as it stands after the round, read on a connection to the commands'
// database; left empty, the view reads it itself.
using RoundNow = std::function<Outcome(SyncApp&, std::optional<StoreView>& after)>;

// The job over a round runner: "Sync is off." for Off; otherwise the
// pages get the view, which is the answer
// ("This computer is offline. Corvane syncs when the network is back."
// for a round skipped while offline).
Answered now_job(SyncApp& app, const RoundNow& round);

// The app's round for the command: a Soon round on the database the
// commands use (where no sync thread said which one, the commands' own
// file), its outcome handed to the plan.
Outcome round_now(SyncApp& app, std::optional<StoreView>& after);

// The job of "sync_now": now_job over round_now.
Answered sync_now_job(SyncApp& app, JobArgs& args);

}  // namespace app::sync
