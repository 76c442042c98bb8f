// The change watcher: every change signal refreshes what shows the data;
// a signal that cannot be had is retried with growing waits.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/background/background.h"
#include "core/base/l10n.h"
#include "core/base/notify.h"

namespace app::background {

namespace {

class SignalSource : public ChangeSource {
 public:
  std::optional<std::string> open() override {
    watch_ = std::make_unique<notify::Watch>();
    if (!watch_->ok()) {
      watch_.reset();
      return std::string("could not register for change notifications");
    }
    return std::nullopt;
  }

  std::optional<std::string> next(Stop& stop) override {
    if (!watch_) return std::string("could not register for change notifications");
    // Blocks on the signal and on the stop's descriptor, so an idle app
    // sleeps until a change or its exit; without that descriptor, short
    // polls see a stop within a moment.
    const int woken_by_stop = stop.fd();
    while (!stop.raised()) {
      if (watch_->drain()) return std::nullopt;
      pollfd p[2] = {{watch_->fd(), POLLIN, 0}, {woken_by_stop, POLLIN, 0}};
      const int r = ::poll(p, woken_by_stop >= 0 ? 2 : 1, woken_by_stop >= 0 ? -1 : 200);
      if (r < 0 && errno != EINTR) return std::string(std::strerror(errno));
      if (r > 0 && (p[0].revents & (POLLERR | POLLNVAL))) return std::string("the change signal could not be read");
    }
    return std::nullopt;
  }

  void close() override { watch_.reset(); }

 private:
  std::unique_ptr<notify::Watch> watch_;
};

// The store posts no signal between programs for a database named by
// CORVANE_DB, so the app's own writes would refresh nothing: the signal
// inside this process stands in for it.
class HereSource : public ChangeSource {
 public:
  std::optional<std::string> open() override {
    seen_ = notify::wait_here(0, std::chrono::milliseconds(0));
    return std::nullopt;
  }

  std::optional<std::string> next(Stop& stop) override {
    // Short waits, so a stop at exit is seen within a moment.
    while (!stop.raised()) {
      const std::uint64_t now = notify::wait_here(seen_, std::chrono::milliseconds(200));
      if (now != seen_) {
        seen_ = now;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  void close() override {}

 private:
  std::uint64_t seen_ = 0;
};

}  // namespace

std::unique_ptr<ChangeSource> signal_source() {
  if (std::getenv("CORVANE_DB") != nullptr) return std::make_unique<HereSource>();
  return std::make_unique<SignalSource>();
}

Backoff::Step Backoff::failed(std::int64_t lasted_ms) {
  if (lasted_ms > 60'000) {
    attempts_ = 1;
    return Step{1, false};
  }
  switch (attempts_) {
    case 0:
      attempts_ = 1;
      return Step{1, false};
    case 1:
      attempts_ = 2;
      return Step{5, false};
    case 2:
      attempts_ = 3;
      return Step{30, true};
    default:
      ++attempts_;
      return Step{300, false};
  }
}

void Background::start_watcher(std::unique_ptr<ChangeSource> source) {
  source_ = std::move(source);
  spawn([this] { watch_shared_changes(*source_); });
}

void Background::watch_shared_changes(ChangeSource& source) {
  Backoff backoff;
  while (!stop_.raised()) {
    const std::int64_t began = clock_.monotonic_ms();
    std::optional<std::string> failure = source.open();
    while (!failure) {
      failure = source.next(stop_);
      if (stop_.raised()) break;
      if (!failure) signal_steps();
    }
    source.close();
    if (stop_.raised()) return;
    std::fprintf(stderr, "change notifications stopped: %s\n", failure->c_str());
    const Backoff::Step step = backoff.failed(clock_.monotonic_ms() - began);
    if (step.tell) {
      push_notice(shell_, Notice{l10n::fill(
                                     "Changes made outside Corvane may not show up on their own ({e}). Corvane keeps trying.",
                                     {{"e", *failure}}),
                                 std::nullopt, std::nullopt});
    }
    if (!clock_.sleep_ms(step.wait_s * 1000, stop_)) return;
    // Changes may have been missed while nothing listened.
    signal_steps();
  }
}

}  // namespace app::background
