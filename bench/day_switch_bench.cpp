// A thousand day switches in the desktop app on the shared ten-year
// database, each one opening a day of those years picked by a seeded
// sequence and waiting until it is drawn, as fast as the page goes; and
// how often the main page's web process ended meanwhile (the app loads
// the page again, and the switches go on). Goal: no page ends ("ratio"
// is the number of ends, goal 0). About half a minute on a quiet machine.
// Needs a display:
//   scripts/with-display build/rel/bench/day_switch_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop/testing/driven.h"
#include "bench/app_folder.h"
#include "core/base/dates.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSwitches = 1000;
constexpr int kRound = 50;
// What the app writes on its standard error when the main page's process ended.
constexpr const char* kEnded = "the page of \"main\" ended";

// Waits until the main page (again) has a day to switch from.
void ready(desktop_testing::Driven& app) {
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (app.js("return typeof openDay === 'function' && !!date")["ok"] != true) {
    if (Clock::now() > until) {
      std::fprintf(stderr, "day_switch_bench: the page did not come back: %s\n", app.end_and_tell().c_str());
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// One round of switches in the page, from `seed`: the days of the ten
// years (2016-01-01 on) in a seeded order; answers how many were drawn,
// or nothing when the page ended on the way (the call failed, or the
// marker set on the page is gone).
std::optional<int> round(desktop_testing::Driven& app, int seed) {
  const std::string body = R"(
    let s = )" + std::to_string(seed) + R"( >>> 0;
    const first = Date.UTC(2016, 0, 1, 12);
    let n = 0;
    for (let i = 0; i < )" + std::to_string(kRound) + R"(; i++) {
      s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
      const day = new Date(first + (s % 3640) * 86400000).toISOString().slice(0, 10);
      await openDay(day);
      if (date === day) n++;
    }
    return window.switchMark === "kept" ? n : -1;)";
  auto got = app.js(body);
  if (!got.contains("ok") || !got["ok"].is_number_integer() || got["ok"].get<int>() < 0) return std::nullopt;
  return got["ok"].get<int>();
}

void DaySwitches(benchmark::State& st) {
  testing_support::TempDir dir;
  bench_data::app_folder(dir.path(), store::today());
  setenv("CORVANE_APP", CORVANE_APP_PROGRAM, 0);  // unless the caller names another build
  desktop_testing::Driven app(dir.path());
  if (!app.loaded("main")) {
    std::fprintf(stderr, "day_switch_bench: the app did not load: %s\n", app.end_and_tell().c_str());
    std::abort();
  }
  ready(app);
  app.js("window.switchMark = 'kept'; return 1");
  int ends = 0, drawn = 0, asked = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    for (int seed = 1; asked < kSwitches; ++seed) {
      asked += kRound;
      if (auto n = round(app, seed)) {
        drawn += *n;
        continue;
      }
      ++ends;
      ready(app);
      // The marker of the page that ended went with it.
      app.js("window.switchMark = 'kept'; return 1");
    }
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  app.kill(SIGTERM);
  // A round tells one end however many it met; the app says each one.
  const std::string said = app.finish().err;
  int logged = 0;
  for (auto at = said.find(kEnded); at != std::string::npos; at = said.find(kEnded, at + 1)) ++logged;
  ends = std::max(ends, logged);
  st.counters["switches"] = asked;
  st.counters["drawn"] = drawn;
  st.counters["ends"] = ends;
  st.counters["ratio"] = ends;
  st.counters["goal"] = 0;
}
BENCHMARK(DaySwitches)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
