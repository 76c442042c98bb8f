// The app's background: what keeps the app up to date with changes it did
// not make and with the clock.
//
// - The change watcher: a thread that waits on the change signal every
//   program raises after a write (also this app's own) and refreshes the
//   tray title, the pages ("changed"), the widgets, the ticker, the sync
//   plan and the notification schedule. A failing signal is retried after
//   1, 5, 30, then 300 seconds, and the user is told once.
// - The ticker: a thread that exists only while a focus session or time
//   tracking runs, refreshing the tray title each second of the focus
//   clock or each new minute of tracked time. At most one runs.
// - Day change, sleep and wake, from the platform layer's callbacks on the
//   main thread (system_events.h).
//
// The background's threads post to the main thread and never wait for
// it. They reach the app through the command layer's Shell and Db, and
// through Surface for the few things the Shell has no word for, so the
// headless host can run them too. stop() ends every thread this object
// started and waits for them: call it after the app stopped answering
// hops (cv_quit) and before the Shell goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/background/clock.h"
#include "app/commands/app_state.h"
#include "app/commands/db_access.h"
#include "app/commands/shell.h"
#include "core/store/store.h"

namespace app::background {

// What the background asks of the app beyond the Shell.
class Surface {
 public:
  virtual ~Surface() = default;
  // Runs `job` on the main thread later; never waits for it.
  virtual void post(std::function<void()> job) { job(); }
  virtual void reload_widgets() {}
  // Whether the tray exists, and setting its title (a failure is dropped).
  virtual bool has_tray() { return false; }
  virtual void set_tray_title(const std::string&) {}
  // Hands the notification schedule on after a change.
  virtual void sync_notifications() {}
};

// The change signal as the watcher sees it: a registration that yields one
// token per change (changes that pile up come as one).
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Registers; the failure's text when it cannot.
  virtual std::optional<std::string> open() = 0;
  // Blocks until the next token (nothing) or the registration failed (its
  // text); returns nothing at once when `stop` is raised.
  virtual std::optional<std::string> next(Stop& stop) = 0;
  // Ends the registration.
  virtual void close() = 0;
};

// The real signal (notify::Watch); while CORVANE_DB is set, when the store
// posts none between programs, the signal inside this process instead.
std::unique_ptr<ChangeSource> signal_source();

// The waits after failed registrations: 1, 5, 30, then 300 seconds; a
// registration that lasted over a minute starts again at 1 second.
class Backoff {
 public:
  struct Step {
    std::int64_t wait_s;
    bool tell;  // the one notice to the user, with the third quick failure
  };
  Step failed(std::int64_t lasted_ms);

 private:
  int attempts_ = 0;
};

class Background {
 public:
  // `state` is the app's shared state; its per-second flag tells the
  // ticker to step each second.
  Background(Shell& shell, Db& db, Surface& surface, AppState& state, Clock& clock = system_clock());
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Ends every thread started here and waits for them. Idempotent.
  void stop();
  bool stopped() const { return stop_.raised(); }

  // ---- refresh (any thread) ----
  // Posts the title, "changed" and widget refresh to the main thread.
  void refresh_on_main();
  // For changes the shell made itself: the refresh, the ticker, a sync
  // request and the notification schedule, in that order.
  void after_change();

  // ---- ticker ----
  struct Live {
    bool live = false;
    std::int64_t next = 0;  // Unix second of the title's next change
  };
  Live live_next_change();
  // Starts the ticker when something is live and none runs.
  void restart_ticker();
  bool ticker_running() const { return ticker_running_.load(); }
  // The thread body and one per-second step (exposed for tests).
  void ticker_loop();
  bool tick_second(const store::FocusSession& session);

  // ---- change watcher ----
  // Starts the watcher thread on `source`.
  void start_watcher(std::unique_ptr<ChangeSource> source);
  // The watcher's body; returns once stopped.
  void watch_shared_changes(ChangeSource& source);

  // ---- day change, sleep and wake (main thread) ----
  void on_day_change();
  void on_sleep(bool sleeping);
  // The body of the short thread started at a wake.
  void check_sleep_gap(std::int64_t from, std::int64_t to);

  // Runs `body` on a thread of its own; stop() waits for it.
  void spawn(std::function<void()> body);

  Shell& shell() { return shell_; }
  Db& db() { return db_; }
  Clock& clock() { return clock_; }
  Stop& stop_signal() { return stop_; }

 private:
  void signal_steps();
  void start_ticker_thread();

  Shell& shell_;
  Db& db_;
  Surface& surface_;
  AppState& state_;
  Clock& clock_;
  Stop stop_;
  std::atomic<bool> ticker_running_{false};
  // When the machine went to sleep (Unix seconds), 0 awake or unknown.
  std::atomic<std::int64_t> slept_at_{0};
  // Time suspended since boot as last seen (start-up or the last wake).
  std::atomic<std::int64_t> suspended_seen_ms_{0};

  std::mutex threads_mutex_;
  std::condition_variable threads_cv_;
  int running_threads_ = 0;
  std::unique_ptr<ChangeSource> source_;
};

}  // namespace app::background
