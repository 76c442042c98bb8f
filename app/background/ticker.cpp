// The ticker: the tray title to the second during a focus session and at
// each new minute of tracked time; one thread at most, alive only while
// something is live.
#include <algorithm>

#include "app/background/background.h"
#include "core/rules/live.h"

namespace app::background {

namespace {

std::int64_t focus_target(const store::FocusSession& s, std::int64_t now) {
  if (!s.paused) return s.ends;
  if (s.break_ends && *s.break_ends > now) return *s.break_ends;
  return s.cap;
}

}  // namespace

Background::Live Background::live_next_change() {
  auto focus = db_.with([](store::Store& s) { return s.focus(); });
  const std::int64_t now = clock_.now();
  if (focus && *focus) return Live{true, focus_target(**focus, now)};
  auto tracking = db_.with([](store::Store& s) { return s.tracking(); });
  if (tracking && *tracking) {
    const store::TrackingView& t = **tracking;
    const std::int64_t elapsed = t.before + (now - t.since);
    const std::int64_t into = ((elapsed % 60) + 60) % 60;
    return Live{true, now - into + 60};
  }
  return Live{};
}

void Background::restart_ticker() {
  if (stop_.raised()) return;
  if (!live_next_change().live) return;
  if (ticker_running_.exchange(true)) return;
  start_ticker_thread();
}

void Background::start_ticker_thread() {
  spawn([this] { ticker_loop(); });
}

void Background::ticker_loop() {
  bool ran = false;
  while (!stop_.raised()) {
    const Live live = live_next_change();
    if (!live.live) break;
    ran = true;
    shell_.refresh_tray_title();
    const std::int64_t d = live.next - clock_.now();
    // The time to the next change wrapped into 1..60 seconds by whole
    // minutes, at most 10: the passes then line up with whole minutes.
    const std::int64_t n = std::min<std::int64_t>((std::max<std::int64_t>(d, 1) - 1) % 60, 9);
    bool stepped = false;
    if (state_.per_second.load()) {
      auto focus = db_.with([](store::Store& s) { return s.focus(); });
      if (focus && *focus) {
        stepped = true;
        for (std::int64_t i = 0; i <= n; ++i) {
          if (!tick_second(**focus)) break;
        }
      }
    }
    if (!stepped) clock_.sleep_ms((n + 1) * 1000, stop_);
  }
  // Cleared before the last refresh: a session that starts during it
  // starts a ticker of its own.
  ticker_running_.store(false);
  if (stop_.raised()) return;
  shell_.refresh_tray_title();
  if (ran) after_change();
  if (live_next_change().live) restart_ticker();
}

bool Background::tick_second(const store::FocusSession& session) {
  const std::int64_t ms = clock_.wall_ms();
  std::int64_t wait = 1020;
  if (ms >= 0) {
    const std::int64_t d = ms % 1000;
    wait = d <= 20 ? 1000 + (20 - d) : 1020 - d;
  }
  if (!clock_.sleep_ms(wait, stop_)) return false;
  if (!state_.per_second.load()) return false;
  const std::int64_t now = clock_.now();
  if (now >= focus_target(session, now)) return false;
  if (!surface_.has_tray()) return true;
  surface_.set_tray_title(live::tray(session, now, true));
  return true;
}

}  // namespace app::background
