#include "app/background/background.h"

#include <utility>

#include "app/sync/thread_plan.h"

namespace app::background {

Background::Background(Shell& shell, Db& db, Surface& surface, AppState& state, Clock& clock)
    : shell_(shell), db_(db), surface_(surface), state_(state), clock_(clock) {
  suspended_seen_ms_.store(clock_.suspended_ms());
}

Background::~Background() { stop(); }

void Background::stop() {
  stop_.raise();
  std::unique_lock lock(threads_mutex_);
  threads_cv_.wait(lock, [this] { return running_threads_ == 0; });
}

void Background::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(threads_mutex_);
    ++running_threads_;
  }
  // Detached, yet counted: stop() waits until the count is back at 0. The
  // count drops and the waiter wakes only after the thread let go of
  // everything (notify_all_at_thread_exit), so stop() may return and this
  // object go at once.
  std::thread([this, body = std::move(body)]() mutable {
    body();
    body = nullptr;
    std::unique_lock lock(threads_mutex_);
    --running_threads_;
    std::notify_all_at_thread_exit(threads_cv_, std::move(lock));
  }).detach();
}

void Background::refresh_on_main() {
  surface_.post([this] {
    shell_.refresh_tray_title();
    shell_.emit("changed", "*", "null");
    surface_.reload_widgets();
  });
}

void Background::after_change() {
  refresh_on_main();
  restart_ticker();
  sync::request_sync(sync::Request::Local);
  surface_.sync_notifications();
}

void Background::signal_steps() {
  // The same four steps as after_change: a change by another program
  // (or by this app through the signal) may have started a focus session
  // or tracking, so the ticker starts here too.
  after_change();
}

}  // namespace app::background
