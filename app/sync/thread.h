// The sync thread's loop and what surrounds it: waiting on the plan until
// its next time, one round, the outcome back to the plan; the rearm that
// brings the plan and the folder watch in line with the stored settings;
// and the short wait for a running round when the app quits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/sync/thread_plan.h"
#include "app/sync/view.h"
#include "core/sync/state/status.h"

namespace app::sync {

// The loop's time, behind a seam so tests run it on a fake clock.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  // Milliseconds of the plan's clock (it stops while the machine sleeps).
  virtual std::int64_t now() = 0;
  // Waits on the plan's condition variable with its lock held, until
  // `until` (none: without limit) or a wake.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<std::int64_t> until) = 0;
};
// The uptime clock and real waits.
LoopClock& uptime_clock();

// What the loop runs: one round of a kind (its own stop predicate inside),
// and what happens after a round that ran (not skipped, not interrupted):
// the pages told 50 ms later.
struct Rounds {
  std::function<Outcome(Request)> round;
  std::function<void(const Outcome&)> ran;
};

// The loop of the sync thread; returns once stop() was seen.
void sync_loop(const Rounds& rounds, LoopClock& clock = uptime_clock());

// At exit, after stop(): waits at most 0.9 s for a running round to end.
// True when no round held the lock at the end.
bool wait_for_sync(LoopClock& clock = uptime_clock());

// The plan's part of the rearm, under the plan lock: sync off resets the
// plan (the stop kept); sync on enables a disabled plan with a Soon
// request. Then the folder watch follows the place.
void rearm_plan(const corvane::sync::SyncStatus& status);

// The folder watch on a "folder" place (a change there asks for a Folder
// round); none ends it.
void watch_place(const std::optional<std::string>& folder);

// Hands the plan to the status view and the settings commands
// (set_plan_hooks): the trouble, clear_trouble, rearm_plan.
void install_plan_hooks();

}  // namespace app::sync
