/*
 * Decides when the next sync round runs and keeps the one plan that the threads share.
 * plan_request turns a request into a due time; plan_after_round turns an outcome into the next
 * periodic time, a pause or trouble to show. Both only change the state they are given, so
 * request_sync, clear_trouble and report_outcome take the lock, call one of them with the uptime
 * and then notify, which makes a sleeping loop read the plan again. Interruptible cuts a running
 * round at its next carrier operation.
 */
#include "app/sync/thread_plan.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "core/base/l10n.h"

namespace app::sync {

namespace {

std::mutex g_trace_mutex;
std::function<void(std::string_view)> g_trace;

}  // namespace

std::string_view request_name(Request kind) {
  switch (kind) {
    case Request::Local: return "local";
    case Request::Folder: return "folder";
    case Request::Soon: return "soon";
    case Request::Timer: return "timer";
  }
  return "timer";
}

Plan& plan() {
  // Made once even when threads race to it, and left to the end of the
  // process on purpose (see the header).
  static Plan* p = new Plan();
  return *p;
}

Trouble trouble() {
  Plan& p = plan();
  std::lock_guard lock(p.mutex);
  return Trouble{p.failure, p.failures, p.blocked};
}

void clear_trouble() {
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    p.blocked = false;
    p.failures = 0;
    p.failure.reset();
    plan_request(p, Request::Soon, uptime_ms());
  }
  p.cv.notify_all();
}

void report_outcome(const Outcome& outcome) {
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    // A round that found sync on proves the plan should be on too, even
    // where nothing armed it yet (no sync thread, or before its first
    // rearm): else its failure would be dropped and "sync now" would
    // answer as if all went well.
    if (outcome.kind != Outcome::Off) p.enabled = true;
    plan_after_round(p, Request::Soon, outcome, uptime_ms());
  }
  p.cv.notify_all();
}

bool round_should_stop(const AppState& state) {
  return state.quitting.load() || state.waiting_commands.load() != 0;
}

std::string interrupted_text() { return l10n::fill("Sync was interrupted."); }

store::Error Interruptible::interrupted() const { return store::Error::message(interrupted_text()); }

store::Result<std::vector<std::string>> Interruptible::list() {
  if (stop_ && stop_()) return fail(interrupted());
  return inner_.list();
}

store::Result<std::optional<corvane::sync::Bytes>> Interruptible::get(std::string_view name) {
  if (stop_ && stop_()) return fail(interrupted());
  return inner_.get(name);
}

store::Status Interruptible::put(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (stop_ && stop_()) return fail(interrupted());
  return inner_.put(name, bytes);
}

store::Status Interruptible::remove(std::string_view name) {
  if (stop_ && stop_()) return fail(interrupted());
  return inner_.remove(name);
}

Request merge_request(std::optional<Request> pending, Request kind) {
  if (!pending || *pending == kind) return kind;
  // Different kinds become Soon even if neither was: Local and Folder give Soon. A merged round
  // therefore never lengthens the folder backoff.
  return Request::Soon;
}

namespace {

constexpr std::int64_t kSecond = 1000;

// The limit on the steps keeps the shift in range however far a counter grows: 5 s with 3 steps is
// 40 s, and with 9 steps and a limit of 6 it is 320 s.
std::int64_t doubled(std::int64_t base, std::uint32_t steps, std::uint32_t most) {
  return base << std::min(steps, most);
}

}  // namespace

void plan_request(PlanState& plan, Request kind, std::int64_t now) {
  if (!plan.enabled) return;
  std::int64_t delay = 5 * kSecond;
  if (kind == Request::Folder) delay = std::min(doubled(5 * kSecond, plan.watch_backoff, 6), 300 * kSecond);
  if (kind == Request::Soon) {
    delay = kSecond;
    plan.not_before.reset();
  }
  const std::int64_t d = now + delay;
  plan.pending = merge_request(plan.pending, kind);
  // Set by the first request and kept by later ones until a round starts, so it bounds how long a
  // run of changes can put the round off.
  if (!plan.deadline) plan.deadline = now + std::max(delay, 30 * kSecond);
  if (kind == Request::Local) {
    // Local changes move the round back so that a burst goes out together: changes at 0 s and 4 s
    // give 5 s and then 9 s, up to the deadline. The other kinds can only bring it forward.
    plan.due = std::min(*plan.deadline, std::max(plan.due.value_or(d), d));
  } else {
    plan.due = std::min(plan.due.value_or(d), d);
  }
}

void plan_after_round(PlanState& plan, Request kind, const Outcome& outcome, std::int64_t now) {
  if (!plan.enabled) return;
  plan.periodic = now + 300 * kSecond;
  // Worked out before the switch moves last_success to now. At a backoff of 2 it holds for 80 s
  // (60 s + 20 s) after the last success.
  const bool too_soon =
      plan.last_success && now < *plan.last_success + 60 * kSecond + doubled(5 * kSecond, plan.watch_backoff, 6);
  switch (outcome.kind) {
    case Outcome::Off: {
      const bool stop = plan.stop;
      plan = PlanState{};
      plan.stop = stop;
      break;
    }
    case Outcome::Skipped:
      break;
    case Outcome::Done:
      plan.failure.reset();
      plan.blocked = false;
      plan.not_before.reset();
      plan.failures = 0;
      if (kind == Request::Folder && outcome.taken_in == 0 && too_soon) {
        ++plan.watch_backoff;
      } else {
        plan.watch_backoff = 0;
      }
      plan.last_success = now;
      break;
    case Outcome::Interrupted:
      // Again soon: a Soon request as if posted 5 s from now.
      plan_request(plan, Request::Soon, now + 5 * kSecond);
      break;
    case Outcome::Failed: {
      plan.blocked = false;
      // Uses the count before this failure is added: the first pauses 30 s, the sixth 960 s, and
      // the seventh would be 1920 s but is held to 1800 s.
      const std::int64_t pause = std::min(doubled(30 * kSecond, plan.failures, 10), 1800 * kSecond);
      plan.not_before = now + pause;
      // Replaces the 300 s set above; otherwise the retry after a 30 s pause would still wait for
      // that timer.
      plan.periodic = now + pause;
      plan.failure = outcome.text;
      ++plan.failures;
      break;
    }
    case Outcome::NeedsSignIn:
      plan.failure = outcome.text;
      ++plan.failures;
      // The loop starts no round while this is set, whatever times later requests put in the plan;
      // clear_trouble lifts it.
      plan.blocked = true;
      break;
  }
}

std::int64_t uptime_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void request_sync(Request kind) {
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    plan_request(p, kind, uptime_ms());
  }
  p.cv.notify_all();
  std::function<void(std::string_view)> trace;
  {
    std::lock_guard lock(g_trace_mutex);
    // Copied so that the call happens without the lock; a trace that called set_trace itself would
    // otherwise deadlock.
    trace = g_trace;
  }
  if (trace) trace(request_name(kind));
}

void stop(AppState& state) {
  state.quitting.store(true);
  state.sign_in_attempt->fetch_add(1);
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    // Changed under the lock so the wake can't be lost: a thread that has just read false is
    // already waiting when the notify comes.
    p.stop = true;
  }
  p.cv.notify_all();
}

bool stopping() {
  Plan& p = plan();
  std::lock_guard lock(p.mutex);
  return p.stop;
}

void reset_for_tests() {
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    static_cast<PlanState&>(p) = PlanState{};
  }
}

void set_trace(std::function<void(std::string_view)> trace) {
  std::lock_guard lock(g_trace_mutex);
  g_trace = std::move(trace);
}

}  // namespace app::sync
