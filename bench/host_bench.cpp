// The day view through a running command host (a call line in, the answer
// line out: binding, the store, the JSON writer and the pipe both ways)
// against Store::day of the same day in this process, timed in turns on a
// 200-task day of the shared ten-year database. Goal: at most 1.5 times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "app/commands/dispatch.h"
#include "app/commands/families.h"
#include "app/host/host.h"
#include "app/testing/commands.h"
#include "bench/ten_years.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/pipe.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

constexpr const char* kDate = "2025-06-17";

void HostDay200(benchmark::State& st) {
  app::host::keep_big_answers_in_the_heap();  // as the host does, for the reading side
  testing_support::TempDir tmp;
  auto path = bench_data::ten_years_copy(tmp.path());
  auto store = testing_support::open_quiet(path);
  if (!store) std::abort();
  auto before = store->day(kDate);
  if (!before) std::abort();
  auto saved = store->save(kDate, before->rev, bench_data::busy_day());
  if (!saved || saved->tasks.size() != 200) {
    std::fprintf(stderr, "host_bench: the busy day was not saved: %s\n",
                 saved ? std::to_string(saved->tasks.size()).c_str() : saved.error().text().c_str());
    std::abort();
  }

  // A page waits for each answer here, so the host runs serial: each call
  // on the thread that read it.
  testing_support::Pipe host({CORVANE_HOST_PROGRAM, "--serial", "--db", path.string()}, {{"CORVANE_LANG", "en"}});
  const std::string call = std::string(R"({"id":1,"cmd":"day","args":{"date":")") + kDate + R"("}})";
  host.send(call);
  auto first = host.line();
  if (!first || first->rfind(R"({"id":1,"ok":{)", 0) != 0) {
    std::fprintf(stderr, "host_bench: the host does not answer day: %s\n", first ? first->c_str() : "(nothing)");
    std::abort();
  }

  using Clock = std::chrono::steady_clock;
  Clock::duration in_host{}, in_store{};
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    host.send(call);
    auto answer = host.line();
    auto t1 = Clock::now();
    if (!answer) std::abort();
    bytes = answer->size();
    auto t2 = Clock::now();
    auto day = store->day(kDate);
    auto t3 = Clock::now();
    if (!day || day->tasks.size() != 200) std::abort();
    benchmark::DoNotOptimize(day);
    in_host += t1 - t0;
    in_store += t3 - t2;
  }
  st.counters["ratio"] = static_cast<double>(in_host.count()) / static_cast<double>(in_store.count());
  st.counters["goal"] = 1.5;
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(HostDay200)->Unit(benchmark::kMicrosecond);

// The same call run in this process (binding, the body, the JSON writer),
// against Store::day: what the host adds before its pipe.
void CallDay200(benchmark::State& st) {
  app::host::keep_big_answers_in_the_heap();
  testing_support::TempDir tmp;
  auto path = bench_data::ten_years_copy(tmp.path());
  auto store = testing_support::open_quiet(path);
  if (!store) std::abort();
  auto before = store->day(kDate);
  if (!before || !store->save(kDate, before->rev, bench_data::busy_day())) std::abort();
  auto other = testing_support::open_quiet(path);
  if (!other) std::abort();
  app::Db db(std::move(*other));
  app::Draft draft;
  app::testing::RecordingShell shell;
  app::testing::RecordingPlatform platform;
  app::Table table;
  app::register_commands(table);
  app::Context cx{db, draft, shell, platform, "main"};
  app::Call call;
  call.name = "day";
  call.args = nlohmann::json{{"date", kDate}};

  using Clock = std::chrono::steady_clock;
  Clock::duration in_call{}, in_store{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto answer = app::run_now(table, cx, call);
    auto t1 = Clock::now();
    if (!answer.ok) std::abort();
    benchmark::DoNotOptimize(answer);
    auto t2 = Clock::now();
    auto day = store->day(kDate);
    auto t3 = Clock::now();
    if (!day) std::abort();
    benchmark::DoNotOptimize(day);
    in_call += t1 - t0;
    in_store += t3 - t2;
  }
  st.counters["ratio"] = static_cast<double>(in_call.count()) / static_cast<double>(in_store.count());
}
BENCHMARK(CallDay200)->Unit(benchmark::kMicrosecond);

}  // namespace
