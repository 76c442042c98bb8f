// Today as a widget reads it, through the C interface, on ten years of
// data: open a store, hand out what is due, read the day, the tracking
// switch, the last removal, the focus session and the label colours, write
// the JSON and close. The yardstick is the least any reader pays: opening
// the store and reading today's day view. Goal: at most 1.5x, which holds
// only while neither the hand-out check nor the label colours read every
// page of the ten years.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ten_years.h"
#include "core/ffi/ffi.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/support.h"

namespace {

using testing_support::EnvScope;
using testing_support::TempDir;

void Today(benchmark::State& st) {
  TempDir dir;
  const auto db = bench_data::ten_years_copy(dir.path());
  // A scratch copy: its writes wake nobody.
  EnvScope quiet("CORVANE_DB", db.string());
  const std::string today = store::today();
  {
    auto s = corvane::sync::open_store(db);
    if (!s) std::abort();
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("Task " + std::to_string(i) + (i % 3 ? " #work" : " #home"));
    if (!s->add_tasks(today, texts, {})) std::abort();
  }
  // The first read of the day hands out its routines; later ones find
  // nothing to do, as a widget's refreshes do.
  corvane_free(corvane_today(db.c_str()));
  using Clock = std::chrono::steady_clock;
  Clock::duration subject{}, yardstick{};
  for (auto _ : st) {
    const auto t0 = Clock::now();
    char* answer = corvane_today(db.c_str());
    const auto t1 = Clock::now();
    if (!answer) std::abort();
    corvane_free(answer);
    const auto t2 = Clock::now();
    {
      auto s = corvane::sync::open_store(db);
      if (!s) std::abort();
      auto day = s->day(today);
      if (!day) std::abort();
      benchmark::DoNotOptimize(day);
    }
    yardstick += Clock::now() - t2;
    subject += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(subject.count()) / static_cast<double>(yardstick.count());
  st.counters["goal"] = 1.5;
}
BENCHMARK(Today)->Unit(benchmark::kMillisecond);

}  // namespace
