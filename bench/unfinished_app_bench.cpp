// The Unfinished view over "All days" in the desktop app itself (WebKitGTK)
// on the shared ten-year database: from the answer in the page to the
// list's first screen painted (budget 100 ms) and to its last row in the
// list and painted (budget 1 s); each "ratio" is the time over its budget,
// so both goals are 1.0. Turns in one app, each from "Last 7 days".
// Needs a display:
//   scripts/with-display build/rel/bench/unfinished_app_bench
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/testing/driven.h"
#include "bench/ten_years.h"
#include "core/testing/support.h"

namespace {

// One turn in the page: {first, whole, rows} in milliseconds.
constexpr const char* kTurn = R"(
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const until = performance.now() + 60000;
  while (typeof openUnfinished !== "function" || !current) {
    if (performance.now() > until) return null;
    await new Promise((r) => setTimeout(r, 20));
  }
  if ($("review").open) $("review").close();
  await openUnfinished();
  $("range").value = "7";
  await drawUnfinished();
  await unfinishedRest;
  await frame();
  const asked = invoke;
  let answered = 0;
  window.invoke = async (...args) => {
    const value = await asked(...args);
    if (args[0] === "unfinished") answered = performance.now();
    return value;
  };
  $("range").value = "all";
  await drawUnfinished();
  const first = await frame();
  await unfinishedRest;
  const whole = await frame();
  window.invoke = asked;
  return { first: first - answered, whole: whole - answered, rows: document.querySelectorAll("#unfinished-list .row").length };)";

void UnfinishedAllDaysInTheApp(benchmark::State& st) {
  testing_support::TempDir dir;
  const auto db = dir.path() / "db";
  std::filesystem::create_directories(db);
  std::filesystem::rename(bench_data::ten_years_copy(db), db / "corvane.sqlite");
  setenv("CORVANE_APP", CORVANE_APP_PROGRAM, 1);
  desktop_testing::Driven app(dir.path());
  if (!app.loaded()) std::abort();
  // One turn first: the page's scripts and the answer's path warm up.
  auto warm = app.js(kTurn);
  if (!warm["ok"].is_object()) {
    std::fprintf(stderr, "unfinished_app_bench: %s %s\n", warm.dump().c_str(), app.end_and_tell().c_str());
    std::abort();
  }
  double first = 0, whole = 0;
  int rows = 0;
  for (auto _ : st) {
    auto got = app.js(kTurn);
    if (!got["ok"].is_object()) std::abort();
    first += got["ok"]["first"].get<double>();
    whole += got["ok"]["whole"].get<double>();
    rows = got["ok"]["rows"].get<int>();
    st.SetIterationTime(got["ok"]["whole"].get<double>() / 1000);
  }
  const double turns = double(st.iterations());
  st.counters["rows"] = rows;
  st.counters["first_ms"] = first / turns;
  st.counters["first_ratio"] = first / turns / 100;
  st.counters["ratio"] = whole / turns / 1000;
  st.counters["goal"] = 1.0;
  app.kill(SIGTERM);
  app.finish();
}
BENCHMARK(UnfinishedAllDaysInTheApp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
