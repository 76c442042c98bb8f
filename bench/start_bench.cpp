// The desktop app's start, from the program's launch to the main page
// showing today's 200 tasks (the first frame drawn after them), against a
// bare WebKitGTK window launched to draw an empty page; fresh processes
// in turns, on the shared ten-year database. Goal: at most 2 times.
// Needs a display:
//   scripts/with-display build/rel/bench/start_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/desktop/testing/driven.h"
#include "bench/app_folder.h"
#include "core/base/dates.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// From launch to the day drawn; ends the app afterwards.
double start_app(const std::filesystem::path& folder) {
  const auto t0 = Clock::now();
  desktop_testing::Driven app(folder);
  for (;;) {
    auto s = app.state();
    if (s.is_object() && s["windows"]["main"]["loaded"] == true) break;
    if (ms_since(t0) > 60000) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto got = app.js(R"(
    const until = performance.now() + 60000;
    while (document.querySelectorAll("input.task").length < 200) {
      if (performance.now() > until) return -1;
      await new Promise((r) => setTimeout(r, 2));
    }
    await new Promise((r) => requestAnimationFrame(() => r()));
    return 1;)");
  const double ms = ms_since(t0);
  if (got["ok"] != 1) {
    std::fprintf(stderr, "start_bench: the day did not show: %s %s\n", got.dump().c_str(), app.end_and_tell().c_str());
    std::abort();
  }
  app.kill(SIGTERM);
  app.finish();
  return ms;
}

double start_bare() {
  const auto t0 = Clock::now();
  testing_support::Pipe bare({CORVANE_BARE_VIEW});
  auto line = bare.line();
  const double ms = ms_since(t0);
  if (!line || *line != "painted") std::abort();
  bare.wait();
  return ms;
}

void StartTo200Tasks(benchmark::State& st) {
  testing_support::TempDir dir;
  bench_data::app_folder(dir.path(), store::today());
  setenv("CORVANE_APP", CORVANE_APP_PROGRAM, 1);
  // One start each first: the page files and libraries come into the
  // system's cache.
  start_bare();
  start_app(dir.path());
  double app_ms = 0, bare_ms = 0;
  for (auto _ : st) {
    bare_ms += start_bare();
    const double ms = start_app(dir.path());
    app_ms += ms;
    st.SetIterationTime(ms / 1000);
  }
  st.counters["ratio"] = app_ms / bare_ms;
  st.counters["goal"] = 2.0;
}
BENCHMARK(StartTo200Tasks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
