// The sync plan: when the sync thread runs its next round. Every thread
// posts requests here (local changes, the sync folder changed, the network
// came back, sync was turned on) and the rounds hand their outcomes back.
// The flags that the thread, the rounds and the sync commands share are
// the app's (AppState).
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

#include "app/commands/app_state.h"
#include "core/sync/carrier/folder.h"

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

// Made on first use and never destroyed: a sync thread still in a round
// while the process exits must not find it gone.
Plan& plan();

// The plan's trouble as the status view reads it.
struct Trouble {
  std::optional<std::string> failure;
  std::uint32_t failures = 0;
  bool blocked = false;
};
Trouble trouble();

// A request of `kind` for the next round (plan_request at now); wakes the
// sync thread.
void request_sync(Request kind);
// The plan's clock: CLOCK_MONOTONIC in milliseconds.
std::int64_t uptime_ms();
// Merges a request into a pending one.
Request merge_request(std::optional<Request> pending, Request kind);

// Forgets the trouble (failure, count, the sign-in block) and asks for a
// round soon: after a sign-in and after a settings command succeeded.
void clear_trouble();
// A round run outside the sync thread (sync now) reported as a Soon round.
// Any outcome but Off enables the plan first: the round found sync on.
void report_outcome(const Outcome& outcome);

// Whether a round under way should give up: the app quits or a sync
// command waits for the round lock.
bool round_should_stop(const AppState& state);

// A carrier whose every operation first asks `stop`; on yes it fails with
// "Sync was interrupted." without touching the inner carrier.
class Interruptible final : public corvane::sync::Carrier {
 public:
  Interruptible(corvane::sync::Carrier& inner, std::function<bool()> stop)
      : inner_(inner), stop_(std::move(stop)) {}
  store::Result<std::vector<std::string>> list() override;
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view name) override;
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override;
  store::Status remove(std::string_view name) override;

 private:
  store::Error interrupted() const;
  corvane::sync::Carrier& inner_;
  std::function<bool()> stop_;
};
// "Sync was interrupted." in the current language.
std::string interrupted_text();

// At exit: no round starts any more, a waiting sign-in ends, and the sync
// thread leaves its loop.
void stop(AppState& state);
// Whether stop() was called (and not cleared by a test).
bool stopping();
// Tests only: a fresh plan for the next case.
void reset_for_tests();

// Tests only: called with the request's name on every request_sync.
void set_trace(std::function<void(std::string_view)> trace);

}  // namespace app::sync
