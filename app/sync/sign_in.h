// Connecting this computer to a Google account for sync, and
// disconnecting it: the sign-in through the user's browser and a loopback
// listener, the sign-out that forgets and withdraws the stored sign-in.
//
// The app's attempt counter (AppState::sign_in_attempt) cancels a waiting
// sign-in: every sign-in, sign-out and quitting raises it, and a sign-in
// whose number is no longer current stores nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/sync/jobs.h"
#include "core/base/error.h"
#include "google/listener.h"

namespace app::sync {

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

// The browser's redirect address for the attempt: waits on a detached
// thread (which owns the listener and stops it once the attempt is no
// longer current) and looks every 100 ms whether the attempt is still
// current. "Signing in was cancelled." when it is not; "Signing in broke
// off. Try again." when the waiting thread ended without an answer.
Expected<std::string, std::string> wait_for_redirect(google::listener::Listener listener, const Secret& state,
                                                     const AppState& app_state, std::uint64_t attempt);

// Whether sync is on with Google.
Expected<bool, std::string> uses_google(SyncApp& app);

Answered sign_in_job(SyncApp& app, JobArgs& args);
Answered sign_out_job(SyncApp& app, JobArgs& args);

}  // namespace app::sync
