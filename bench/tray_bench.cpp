// The tray's refresh during a focus session on the shared ten-year
// database, with a busy 200-task day today: what the caller's thread does
// (the store reads, the counts, the clock title, the menu key; the tray
// itself is changed later on the main thread), against its three store
// reads (today's day, the focus session, the tracking) made directly.
// Goal: at most 1.5 times, so no store work beyond the reads and no menu
// rebuilt.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "app/commands/db_access.h"
#include "app/desktop/tray_state.h"
#include "bench/app_folder.h"
#include "core/base/dates.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

void TrayRefresh(benchmark::State& st) {
  testing_support::TempDir dir;
  const std::string today = store::today();
  const auto path = bench_data::app_folder(dir.path(), today);
  auto opened = testing_support::open_quiet(path);
  if (!opened || !opened->start_focus("Write", 25)) std::abort();
  app::Db db(std::move(*opened));
  auto direct = testing_support::open_quiet(path);
  if (!direct) std::abort();

  using Clock = std::chrono::steady_clock;
  double refresh_s = 0, reads_s = 0;
  // The first refresh puts the session's menu up; the timed ones keep it.
  app::AppState app_state;
  if (!app::desktop::read_tray(db, app_state, store::now_ms() / 1000)) std::abort();
  const std::uint8_t key = app_state.tray_menu_key.load();
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto state = app::desktop::read_tray(db, app_state, store::now_ms() / 1000);
    const auto t1 = Clock::now();
    if (!state || !state->focus) std::abort();
    benchmark::DoNotOptimize(state);
    const auto t2 = Clock::now();
    auto day = direct->day(today);
    auto focus = direct->focus();
    auto tracking = direct->tracking();
    const auto t3 = Clock::now();
    if (!day || !focus || !tracking) std::abort();
    benchmark::DoNotOptimize(day);
    const double s = std::chrono::duration<double>(t1 - t0).count();
    refresh_s += s;
    reads_s += std::chrono::duration<double>(t3 - t2).count();
    st.SetIterationTime(s);
  }
  st.counters["menu_changes"] = app_state.tray_menu_key.load() != key ? 1 : 0;
  st.counters["ratio"] = refresh_s / reads_s;
  st.counters["goal"] = 1.5;
}
BENCHMARK(TrayRefresh)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
