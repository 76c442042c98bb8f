#include "shim/hop.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "shim/cv.h"

namespace shim {
namespace {

enum class State { Queued, Running, Ran, Failed };

// One synchronous hop. The body lives in the waiting caller's frame and is
// touched only while the state is Queued or Running, when the caller is
// still waiting; a hop answered as failed never reads it again.
struct Call {
  const std::function<void()>* body;
  State state = State::Queued;
  std::condition_variable done;
  std::list<std::shared_ptr<Call>>::iterator queued;
};

// Every state change happens under this lock, so quitting sees each queued
// hop exactly once and a hop runs or fails, never both.
std::mutex g_lock;
std::list<std::shared_ptr<Call>> g_queued;
std::atomic<bool> g_quitting{false};

gboolean run_call(gpointer data) {
  auto& call = *static_cast<std::shared_ptr<Call>*>(data);
  {
    std::lock_guard lock(g_lock);
    if (call->state != State::Queued) return G_SOURCE_REMOVE;
    g_queued.erase(call->queued);
    call->state = State::Running;
  }
  (*call->body)();
  {
    std::lock_guard lock(g_lock);
    call->state = State::Ran;
  }
  call->done.notify_one();
  return G_SOURCE_REMOVE;
}

void drop_call(gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); }

// An idle source rather than g_main_context_invoke: that would run the
// body on the calling thread whenever the loop is not running.
void queue(GSourceFunc run, gpointer data, GDestroyNotify drop) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run, data, drop);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// A body queued by hop_later, counted against the thread that queued it
// until it ran or was dropped.
struct Later {
  std::function<void()> body;
  std::shared_ptr<std::atomic<int>> waiting;
  ~Later() { waiting->fetch_sub(1, std::memory_order_release); }
};

// The count of the calling thread's queued bodies; the count outlives the
// thread when its last body runs after it ended.
const std::shared_ptr<std::atomic<int>>& waiting_here() {
  thread_local const auto count = std::make_shared<std::atomic<int>>(0);
  return count;
}

gboolean run_later(gpointer data) {
  if (!g_quitting.load()) static_cast<Later*>(data)->body();
  return G_SOURCE_REMOVE;
}

void drop_later(gpointer data) { delete static_cast<Later*>(data); }

}  // namespace

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

bool hop(const std::function<void()>& body) {
  if (g_quitting.load()) return false;
  if (on_main_thread()) {
    body();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->body = &body;
  {
    std::lock_guard lock(g_lock);
    // Checked again under the lock: a quit that began meanwhile has
    // already answered every queued hop and would never see this one.
    if (g_quitting.load()) return false;
    call->queued = g_queued.insert(g_queued.end(), call);
  }
  queue(run_call, new std::shared_ptr<Call>(call), drop_call);
  std::unique_lock lock(g_lock);
  call->done.wait(lock, [&] { return call->state == State::Ran || call->state == State::Failed; });
  return call->state == State::Ran;
}

void hop_later(std::function<void()> body) {
  if (g_quitting.load()) return;
  const auto& waiting = waiting_here();
  waiting->fetch_add(1, std::memory_order_relaxed);
  queue(run_later, new Later{std::move(body), waiting}, drop_later);
}

bool later_hops_waiting() { return waiting_here()->load(std::memory_order_acquire) > 0; }

void begin_quit() {
  std::lock_guard lock(g_lock);
  g_quitting.store(true);
  for (auto& call : g_queued) {
    call->state = State::Failed;
    call->done.notify_one();
  }
  g_queued.clear();
}

bool quitting() { return g_quitting.load(); }

}  // namespace shim

extern "C" void cv_quit(void) { shim::begin_quit(); }
