#include "app/background/system_events.h"

#include <algorithm>
#include <cstdio>

#include "app/sync/thread_plan.h"
#include "core/base/dates.h"

namespace app::background {

namespace {

Background* running() {
  AppState* state = callback_state();
  return state ? state->background.load() : nullptr;
}

}  // namespace

void set_running(AppState& state, Background* background) { state.background.store(background); }

void day_changed() {
  if (Background* b = running()) b->on_day_change();
}

void sleep_changed(bool sleeping) {
  if (Background* b = running()) b->on_sleep(sleeping);
}

void Background::on_day_change() {
  auto handed = db_.with([](store::Store& s) { return s.hand_out(store::today(), true, std::nullopt); });
  if (!handed) std::fprintf(stderr, "routines: %s\n", handed.error().c_str());
  after_change();
}

void Background::on_sleep(bool sleeping) {
  const std::int64_t now = clock_.now();
  const std::int64_t old = slept_at_.exchange(sleeping ? now : 0);
  if (sleeping) return;
  // The time suspended since start-up or the last wake. The sleep signal
  // may be handled only after the resume, when `old` is the wake time
  // itself; the growth of the suspended time still tells how long the
  // machine slept.
  const std::int64_t seen = clock_.suspended_ms();
  const std::int64_t grown = std::max<std::int64_t>(0, seen - suspended_seen_ms_.exchange(seen));
  if (old == 0) return;
  sync::request_sync(sync::Request::Soon);
  const std::int64_t from = std::min(old, now - grown / 1000);
  spawn([this, from, now] { check_sleep_gap(from, now); });
}

void Background::check_sleep_gap(std::int64_t from, std::int64_t to) {
  auto tracking = db_.with([](store::Store& s) { return s.tracking(); });
  if (!tracking || !*tracking) return;
  const store::TrackingView& t = **tracking;
  if (to - from < 300 || t.since > from) return;
  push_notice(shell_, Notice{t.text, from, to});
}

}  // namespace app::background
