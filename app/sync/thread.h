// The sync thread's loop and what surrounds it: the thread's entry,
// waiting on the plan until its next time, one round, the outcome back to
// the plan; the rearm that brings the plan and the folder watch in line
// with the stored settings; the network callback; and the short wait for
// a running round when the app quits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/sync/thread_plan.h"
#include "app/sync/view.h"
#include "core/sync/state/status.h"

namespace app::sync {

// What the sync thread's entry calls; an empty member does nothing.
struct Thread {
  // Brings the plan and the folder watch in line with the stored
  // settings and sends "sync"; the failure's text.
  std::function<std::optional<std::string>()> rearm;
  // The loop of rounds; returns once stop() was called. Empty: waits for
  // the stop.
  std::function<void()> loop;
};

// The body of the sync thread: rearm (a failure is one "sync: {e}" line
// on standard error, and the loop runs anyway), the plan made, then the
// loop until the stop.
void run_thread(const Thread& thread);
// The loop of a plan without rounds: waits until stop().
void wait_for_stop();

// Registers the network callback through `on_network`, then starts the
// sync thread running `run_thread`. Once per process; returns the thread
// for the caller to join after stop(). The callback reaches the app's
// state through the callback slot (callback_state).
std::thread watch_network(void (*on_network)(void (*)(bool)), Thread thread);
// The network report: the state follows it, and a network that came back
// asks for a round soon.
void network_changed(AppState& state, bool online);
// The same as the platform's callback, on the state in the callback slot
// (nothing when it is empty).
void network_callback(bool online);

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
// `rest`, when given, runs once no round has started for kRestAfterMs
// since the last one that ran: it lets go of what rounds keep loaded
// between them, which is worth its memory only while rounds come close
// together.
struct Rounds {
  std::function<Outcome(Request)> round;
  std::function<void(const Outcome&)> ran;
  std::function<void()> rest;
};
inline constexpr std::int64_t kRestAfterMs = 60'000;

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

// The plan as the status view and the settings commands reach it: the
// trouble, clear_trouble, rearm_plan. The view starts with these.
PlanHooks plan_hooks();
// Puts them back (set_plan_hooks), for tests that set others.
void install_plan_hooks();

}  // namespace app::sync
