/*
 * Runs sync rounds on one thread at the times the shared plan gives. sync_loop holds the plan's
 * mutex while it reads or changes the plan and gives it up around the callbacks, so other threads
 * can post requests during a round; the outcome then goes back into the plan and sets the next
 * time. rearm_plan carries the stored status to the plan and the folder watch, while the watch and
 * the network callback come back as requests that wake the loop. The loop looks at the stop flag
 * only between its steps, so quitting also needs wait_for_sync for a round still running.
 */
#include "app/sync/thread.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/sync/round.h"
#include "core/sync/carrier/folder_watch.h"

namespace app::sync {

namespace {

class Uptime final : public LoopClock {
 public:
  std::int64_t now() override { return uptime_ms(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            std::optional<std::int64_t> until) override {
    if (!until) {
      cv.wait(lock);
      return;
    }
    // An instant already past returns without waiting. The wait may also end early, which is fine
    // because the loop checks the whole plan again after it.
    const std::int64_t left = *until - now();
    if (left > 0) cv.wait_for(lock, std::chrono::milliseconds(left));
  }
};

// The one folder watch of the process, never destroyed (its thread may
// be calling back while the process exits).
std::mutex g_watch_mutex;
corvane::sync::FolderWatch& folder_watch() {
  static auto* watch = new corvane::sync::FolderWatch();
  return *watch;
}
std::optional<std::string> g_watched;  // under g_watch_mutex

std::optional<std::int64_t> earlier(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

LoopClock& uptime_clock() {
  static auto* clock = new Uptime();
  return *clock;
}

void sync_loop(const Rounds& rounds, LoopClock& clock) {
  Plan& p = plan();
  std::unique_lock lock(p.mutex);
  // When the rest is due: after a round that ran, until it has been run.
  std::optional<std::int64_t> rest_at;
  while (!p.stop) {
    // Checked before the plan's own times, so the rest also runs on a disabled or blocked plan.
    // Clearing rest_at first makes it run once for the last round that ran.
    if (rest_at && clock.now() >= *rest_at) {
      rest_at.reset();
      lock.unlock();
      rounds.rest();
      lock.lock();
      continue;
    }
    const std::optional<std::int64_t> next = earlier(p.due, p.periodic);
    if (!next || !p.enabled || p.blocked) {
      clock.wait(lock, p.cv, rest_at);
      continue;
    }
    // A pause only moves a round later: next at 105 s with not_before at 130 s gives 130 s.
    const std::int64_t target = std::max(*next, p.not_before.value_or(*next));
    if (target > clock.now()) {
      clock.wait(lock, p.cv, earlier(target, rest_at));
      continue;
    }
    // Cleared before the lock is given up: a request posted during the round then sets times of
    // its own, which clearing afterwards would lose.
    p.due.reset();
    p.deadline.reset();
    const Request kind = p.pending.value_or(Request::Timer);
    p.pending.reset();
    lock.unlock();
    Outcome outcome = rounds.round ? rounds.round(kind) : Outcome{Outcome::Skipped, 0, {}};
    const bool ran = outcome.kind != Outcome::Skipped && outcome.kind != Outcome::Interrupted;
    if (ran && rounds.ran) rounds.ran(outcome);
    lock.lock();
    if (ran && rounds.rest) rest_at = clock.now() + kRestAfterMs;
    plan_after_round(p, kind, outcome, clock.now());
  }
}

bool wait_for_sync(LoopClock& clock) {
  const std::int64_t deadline = clock.now() + 900;
  for (;;) {
    if (round_lock().try_lock()) {
      round_lock().unlock();
      return true;
    }
    if (clock.now() >= deadline) return false;
    // sleep_for resumes after a signal for the rest of the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void watch_place(const std::optional<std::string>& folder) {
  std::lock_guard lock(g_watch_mutex);
  if (folder == g_watched && (!folder || folder_watch().active())) return;
  folder_watch().stop();
  // Forgotten before the new start, so that after a failed start the next call with the same
  // folder tries again.
  g_watched.reset();
  if (!folder) return;
  if (folder_watch().start(*folder, [] { request_sync(Request::Folder); })) g_watched = folder;
}

void rearm_plan(const corvane::sync::SyncStatus& status) {
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    if (!status.on) {
      const bool stop = p.stop;
      // Assigns only the PlanState part, as the mutex, held here, and the condition variable can't
      // be assigned.
      static_cast<PlanState&>(p) = PlanState{};
      p.stop = stop;
    } else if (!p.enabled) {
      // A plan already on is left alone: another Soon request would lift a failure pause at each
      // rearm.
      p.enabled = true;
      plan_request(p, Request::Soon, uptime_ms());
    }
  }
  p.cv.notify_all();
  const bool folder = status.on && status.carrier == "folder" && !status.place.empty() &&
                      status.place.find('\0') == std::string::npos;
  watch_place(folder ? std::optional<std::string>(status.place) : std::nullopt);
}

PlanHooks plan_hooks() {
  PlanHooks hooks;
  hooks.read = [] {
    Trouble t = trouble();
    return PlanView{std::move(t.failure), int(t.failures), t.blocked};
  };
  hooks.clear_trouble = clear_trouble;
  hooks.rearm = rearm_plan;
  return hooks;
}

void install_plan_hooks() { set_plan_hooks(plan_hooks()); }

void wait_for_stop() {
  Plan& p = plan();
  std::unique_lock lock(p.mutex);
  p.cv.wait(lock, [&] { return p.stop; });
}

void run_thread(const Thread& thread) {
  if (thread.rearm) {
    if (auto failure = thread.rearm()) std::fprintf(stderr, "sync: %s\n", failure->c_str());
  }
  plan();
  if (thread.loop) {
    thread.loop();
  } else {
    wait_for_stop();
  }
}

void network_changed(AppState& state, bool online) {
  // The exchange reads the old value and sets the new one in one step, so of several online
  // reports in a row only the first asks for a round.
  const bool was = state.online.exchange(online);
  if (online && !was) request_sync(Request::Soon);
}

void network_callback(bool online) {
  if (AppState* state = callback_state()) network_changed(*state, online);
}

std::thread watch_network(void (*on_network)(void (*)(bool)), Thread thread) {
  if (on_network) on_network(network_callback);
  return std::thread([thread = std::move(thread)] { run_thread(thread); });
}

}  // namespace app::sync
