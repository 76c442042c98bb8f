// The sync plan's shared state as far as the app's background needs it:
// the kinds of request every thread posts, the stop at exit, and the
// process-wide flags. The plan decides when the sync thread runs a round;
// until rounds run in the app, a request is only recorded (and traced for
// tests) and the loop only waits for the stop.
//
// Any thread may call every function here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app::sync {

enum class Request { Local, Folder, Soon, Timer };

std::string_view request_name(Request kind);

// How a round ended.
struct Outcome {
  enum Kind { Off, Skipped, Done, Interrupted, Failed, NeedsSignIn };
  Kind kind = Skipped;
  std::int64_t taken_in = 0;  // Done: changes of other devices applied
  std::string text;           // Failed, NeedsSignIn: the message
};

// When rounds run. Instants are milliseconds of the monotonic clock, which
// stops while the machine sleeps.
struct PlanState {
  std::optional<std::string> failure;
  std::optional<std::int64_t> due, deadline, periodic, not_before, last_success;
  std::uint32_t failures = 0;
  std::uint32_t watch_backoff = 0;
  bool enabled = false;
  bool blocked = false;
  bool stop = false;
  std::optional<Request> pending;
};

// The two rules of the plan; pure, the caller holds the plan lock.
void plan_request(PlanState& plan, Request kind, std::int64_t now_ms);
void plan_after_round(PlanState& plan, Request kind, const Outcome& outcome, std::int64_t now_ms);

// One per process, made on first use under a once-only guard.
struct Plan : PlanState {
  std::mutex mutex;
  std::condition_variable cv;
};

Plan& plan();

// Process-wide values beside the plan.
extern std::atomic<bool> QUITTING;
extern std::atomic<std::uint32_t> WAITING_COMMANDS;
extern std::atomic<bool> ONLINE;
extern std::atomic<std::uint64_t> SIGN_IN_ATTEMPT;

// A request of `kind` for the next round (plan_request at now); wakes the
// sync thread.
void request_sync(Request kind);
// The plan's clock: CLOCK_MONOTONIC in milliseconds.
std::int64_t uptime_ms();
// Merges a request into a pending one.
Request merge_request(std::optional<Request> pending, Request kind);

// At exit: no round starts any more, a waiting sign-in ends, and the sync
// thread leaves its loop.
void stop();
// Whether stop() was called (and not cleared by a test).
bool stopping();
// Tests only: a fresh plan for the next case.
void reset_for_tests();

// Tests only: called with the request's name on every request_sync.
void set_trace(std::function<void(std::string_view)> trace);

}  // namespace app::sync
