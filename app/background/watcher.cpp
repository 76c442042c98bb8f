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

// Blocks on a watch's descriptor and on the stop's, so an idle app sleeps
// until a change or its exit; without the stop's descriptor, short polls
// see a stop within a moment.
template <typename W>
std::optional<std::string> wait_for_change(W& watch, Stop& stop) {
  const int woken_by_stop = stop.fd();
  while (!stop.raised()) {
    if (watch.drain()) return std::nullopt;
    pollfd p[2] = {{watch.fd(), POLLIN, 0}, {woken_by_stop, POLLIN, 0}};
    const int r = ::poll(p, woken_by_stop >= 0 ? 2 : 1, woken_by_stop >= 0 ? -1 : 200);
    if (r < 0 && errno != EINTR) return std::string(std::strerror(errno));
    if (r > 0 && (p[0].revents & (POLLERR | POLLNVAL))) return std::string("the change signal could not be read");
  }
  return std::nullopt;
}

// A source over one kind of watch: notify::Watch for the signal between
// programs, notify::HereWatch for the one inside this process. The store
// posts no signal between programs for a database named by CORVANE_DB, so
// there the app's own writes would refresh nothing without the latter.
template <typename W>
class WatchSource : public ChangeSource {
 public:
  std::optional<std::string> open() override {
    watch_ = std::make_unique<W>();
    if (!watch_->ok()) {
      watch_.reset();
      return std::string("could not register for change notifications");
    }
    return std::nullopt;
  }

  std::optional<std::string> next(Stop& stop) override {
    if (!watch_) return std::string("could not register for change notifications");
    return wait_for_change(*watch_, stop);
  }

  void close() override { watch_.reset(); }

 private:
  std::unique_ptr<W> watch_;
};

}  // namespace

std::unique_ptr<ChangeSource> signal_source() {
  if (std::getenv("CORVANE_DB") != nullptr) return std::make_unique<WatchSource<notify::HereWatch>>();
  return std::make_unique<WatchSource<notify::Watch>>();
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
