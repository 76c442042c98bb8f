// Moving work onto the main thread, the one thread that may touch GTK and
// the shim's main-thread state. The main thread is the process's first
// thread; it runs GLib's default main context.
//
// A synchronous hop queues the body on the default context and waits on a
// condition variable until the main thread ran it. Once quitting began
// (cv_quit), no body runs any more: a new hop fails at once and a queued
// one is answered as failed, so a worker never stays blocked in a hop
// while the app stops the pools it runs in.
#pragma once

#include <functional>
#include <utility>

namespace shim {

// True on the process's first thread.
bool on_main_thread();

// Runs `body` on the main thread (at once when already there) and returns
// after it ran. False, without running it, once quitting began.
bool hop(const std::function<void()>& body);

// hop() for a body with a result: `failure` when it did not run.
template <class T, class Body>
T hop_for(T failure, Body&& body) {
  T out = failure;
  if (!hop([&] { out = body(); })) return failure;
  return out;
}

// Queues `body` for the main thread and returns at once; dropped unrun
// once quitting began.
void hop_later(std::function<void()> body);

// True while a body this thread queued with hop_later has neither run nor
// been dropped: whatever the thread sends the main thread's way after it
// must queue behind it to keep its order.
bool later_hops_waiting();

// Quitting: hops fail from now on; queued ones are answered at once.
void begin_quit();
bool quitting();

}  // namespace shim
