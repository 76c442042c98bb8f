// The three short thread bodies of sync in the app: the sync thread's
// entry, the announcer that tells the pages the sync state shortly after a
// round, and the worker that waits for the browser's answer of a sign-in.
//
// They reach the app only through the command layer's Shell and Db, so
// the desktop app and the headless host run the same bodies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/background/clock.h"
#include "app/commands/db_access.h"
#include "app/commands/shell.h"
#include "app/sync/view.h"
#include "core/base/expected.h"

namespace app::background {
class Background;
}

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
// for the caller to join after stop().
std::thread watch_network(void (*on_network)(void (*)(bool)), Thread thread);
// The network callback: a network that came back asks for a round soon.
void network_changed(bool online);

// The body of the thread started after a round: 50 ms later, "sync" with
// the status view to the pages. Nothing when stopped meanwhile.
void announce_sync_status(SyncApp& app, background::Clock& clock, background::Stop& stop);

// The app's sync thread: its rearm over the app's store, and the loop of
// real rounds, each that ran followed by "sync" 50 ms later on a thread
// the background counts. Also hands the plan to the status view and sets
// the rounds' app (the refresh after changes of other devices is the
// background's after_change). `app` and `background` outlive the thread.
// `database` is the app's database file (empty: the default one).
Thread app_thread(background::Background& background, SyncApp app, std::filesystem::path database = {});

// A one-shot channel from the sign-in worker to the command waiting for
// it. A worker that ends without sending closes it, and the waiting side
// learns that signing in broke off.
template <class T>
class Channel {
 public:
  enum class State { Waiting, Sent, Closed };

  // False when a value was sent already or the channel is closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Waiting) return false;
      value_ = std::move(value);
      state_ = State::Sent;
    }
    cv_.notify_all();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Waiting) state_ = State::Closed;
    }
    cv_.notify_all();
  }
  // Waits at most `limit`; Waiting when it passed with nothing.
  State wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return state_ != State::Waiting; });
    return state_;
  }
  // The value once Sent (taken out).
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::Waiting;
  std::optional<T> value_;
};

// The sign-in's wait for the browser: its outcome (the result or the
// error's text).
using SignInOutcome = Expected<std::string, std::string>;
using SignInJob = std::function<SignInOutcome(const std::string& text, std::chrono::seconds limit)>;
inline constexpr std::chrono::seconds kSignInLimit{300};

// The body of the sign-in worker: runs the job with the text and the
// limit, sends its outcome; whatever way it ends, the channel is closed
// after, so a job that failed by a fault leaves a closed channel.
void sign_in_worker(const SignInJob& job, const std::string& text,
                    const std::shared_ptr<Channel<SignInOutcome>>& channel);

}  // namespace app::sync
