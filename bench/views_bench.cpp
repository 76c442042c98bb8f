// The calendar of 62 days and the progress of a year through a running
// command host (a call line in, the answer line out: binding, the store,
// the view's JSON writer and the pipe both ways) against the same store
// call made in this process, timed in turns on the shared ten-year
// database. Goal: at most 1.5 times each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/ten_years.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/pipe.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times `line` through the host and `direct` in this process, in turns.
void in_turns(benchmark::State& st, const std::string& line, const std::function<std::size_t(store::Store&)>& direct) {
  testing_support::TempDir tmp;
  auto path = bench_data::ten_years_copy(tmp.path());
  auto store = testing_support::open_quiet(path);
  if (!store) std::abort();
  testing_support::Pipe host({CORVANE_HOST_PROGRAM, "--db", path.string()}, {{"CORVANE_LANG", "en"}});
  host.send(line);
  auto first = host.line();
  if (!first || first->rfind(R"({"id":1,"ok":)", 0) != 0) {
    std::fprintf(stderr, "views_bench: the host does not answer: %s\n", first ? first->c_str() : "(nothing)");
    std::abort();
  }
  Clock::duration in_host{}, in_store{};
  std::size_t bytes = 0, items = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    host.send(line);
    auto answer = host.line();
    auto t1 = Clock::now();
    if (!answer) std::abort();
    bytes = answer->size();
    auto t2 = Clock::now();
    items = direct(*store);
    auto t3 = Clock::now();
    in_host += t1 - t0;
    in_store += t3 - t2;
  }
  st.counters["ratio"] = static_cast<double>(in_host.count()) / static_cast<double>(in_store.count());
  st.counters["goal"] = 1.5;
  st.counters["answer_bytes"] = static_cast<double>(bytes);
  st.counters["items"] = static_cast<double>(items);
}

void Calendar62Days(benchmark::State& st) {
  in_turns(st, R"({"id":1,"cmd":"calendar","args":{"from":"2025-09-01","to":"2025-11-02"}})",
           [](store::Store& s) {
             auto cells = s.calendar("2025-09-01", "2025-11-02");
             if (!cells) std::abort();
             benchmark::DoNotOptimize(cells->data());
             return cells->size();
           });
}
BENCHMARK(Calendar62Days)->Unit(benchmark::kMicrosecond);

void ProgressOfAYear(benchmark::State& st) {
  in_turns(st, R"({"id":1,"cmd":"progress","args":{"from":"2025-01-01","to":"2025-12-31"}})",
           [](store::Store& s) {
             auto p = s.progress("2025-01-01", "2025-12-31");
             if (!p) std::abort();
             benchmark::DoNotOptimize(p->days.data());
             return p->days.size();
           });
}
BENCHMARK(ProgressOfAYear)->Unit(benchmark::kMicrosecond);

}  // namespace
