/*
 * Keeps the process-wide plan that asks for sync rounds: a request is merged into the one pending
 * entry and the plan's waiters are woken. The plan's mutex guards its pending request and its
 * enabled and stop flags, while the trace has a lock of its own. stop() is final until
 * reset_for_tests clears the flag.
 */
#include "app/background/sync_plan.h"

#include <utility>

namespace app::sync {

std::atomic<bool> QUITTING{false};
std::atomic<std::uint32_t> WAITING_COMMANDS{0};
std::atomic<bool> ONLINE{true};
std::atomic<std::uint64_t> SIGN_IN_ATTEMPT{0};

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
  // A function-local static is made once even when threads race to it.
  static Plan p;
  return p;
}

Request merge_request(std::optional<Request> pending, Request kind) {
  // Local pending and Folder arriving give Soon; once Soon is pending, any further kind leaves it
  // at Soon.
  if (!pending || *pending == kind) return kind;
  return Request::Soon;
}

void request_sync(Request kind) {
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    p.pending = merge_request(p.pending, kind);
  }
  p.cv.notify_all();
  // Copied under the lock but called outside it, so a trace that calls set_trace or request_sync
  // does not deadlock.
  std::function<void(std::string_view)> trace;
  {
    std::lock_guard lock(g_trace_mutex);
    trace = g_trace;
  }
  if (trace) trace(request_name(kind));
}

void stop() {
  QUITTING.store(true);
  SIGN_IN_ATTEMPT.fetch_add(1);
  Plan& p = plan();
  {
    std::lock_guard lock(p.mutex);
    // Set under the mutex, so a waiter that has just checked the flag cannot miss the wake that
    // follows.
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
    p.enabled = false;
    p.stop = false;
    p.pending.reset();
  }
  QUITTING.store(false);
  WAITING_COMMANDS.store(0);
  ONLINE.store(true);
}

void set_trace(std::function<void(std::string_view)> trace) {
  std::lock_guard lock(g_trace_mutex);
  g_trace = std::move(trace);
}

}  // namespace app::sync
