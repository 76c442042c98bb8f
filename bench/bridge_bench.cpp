// The day view through the desktop app's bridge (a page's invoke, the
// script message, the dispatcher, the answer text back into the page's
// promise) against the same call through the headless host's pipe, timed
// in turns on a 200-task day of the shared ten-year database. Goal: at
// most 2 times. Needs a display:
//   scripts/with-display build/rel/bench/bridge_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/desktop/testing/driven.h"
#include "bench/app_folder.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

constexpr const char* kDate = "2025-06-17";
// Calls per turn: one call is a few hundred microseconds, near the
// page clock's grain.
constexpr int kCalls = 20;
// Untimed calls on each side before the first timed one.
constexpr int kWarmUp = 200;

void BridgeDay200(benchmark::State& st) {
  testing_support::TempDir dir;
  const auto path = bench_data::app_folder(dir.path(), kDate);
  setenv("CORVANE_APP", CORVANE_APP_PROGRAM, 1);
  desktop_testing::Driven app(dir.path());
  if (!app.loaded("main")) {
    std::fprintf(stderr, "bridge_bench: the app did not start: %s\n", app.end_and_tell().c_str());
    std::abort();
  }
  testing_support::Pipe host({CORVANE_HOST_PROGRAM, "--serial", "--db", path.string()}, {{"CORVANE_LANG", "en"}});
  const std::string call = std::string(R"({"id":1,"cmd":"day","args":{"date":")") + kDate + R"("}})";
  // Timed inside the page, so the control socket's own trip is left out.
  const std::string in_page = std::string(R"(
    let tasks = 0;
    const t0 = performance.now();
    for (let i = 0; i < )") + std::to_string(kCalls) + R"(; ++i) tasks = (await invoke("day", {date: ")" + kDate +
                              R"("})).tasks.length;
    const ms = performance.now() - t0;
    return tasks === 200 ? ms : -1;)";

  // Both sides warm first: what is measured is a call of a running app,
  // not the page's own start (its sidebar reads the unfinished tasks of
  // ten years) nor either engine's first compilations.
  for (int i = 0; i < kWarmUp; ++i) {
    host.send(call);
    if (!host.line()) std::abort();
  }
  for (int i = 0; i < kWarmUp / kCalls; ++i) {
    if (!app.js(in_page).contains("ok")) std::abort();
  }

  using Clock = std::chrono::steady_clock;
  double bridge_ms = 0, host_ms = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      host.send(call);
      auto answer = host.line();
      if (!answer || answer->rfind(R"({"id":1,"ok":{)", 0) != 0) std::abort();
    }
    host_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    auto got = app.js(in_page);
    if (!got.contains("ok") || !got["ok"].is_number() || got["ok"].get<double>() < 0) {
      std::fprintf(stderr, "bridge_bench: %s\n", got.dump().c_str());
      std::abort();
    }
    const double ms = got["ok"].get<double>();
    bridge_ms += ms;
    st.SetIterationTime(ms / 1000 / kCalls);
  }
  st.counters["ratio"] = bridge_ms / host_ms;
  st.counters["goal"] = 2.0;
  app.kill(SIGTERM);
  app.finish();
}
BENCHMARK(BridgeDay200)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace
