// The settings view through a running command host (a call line in, the
// answer line out: one Db hold per setting read, the view written as JSON,
// the pipe both ways) against the same reads made directly on a Store in
// this process, timed in turns on the shared ten-year database. Goal: at
// most 1.5 times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ten_years.h"
#include "core/store/store.h"
#include "core/testing/pipe.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

constexpr const char* kSwitches[] = {"menubar", "count", "sound", "tracking", "quick",
                                     "nudge",   "habits", "checkins", "review", "focus_breaks"};
constexpr const char* kTimes[] = {"evening_at", "nudge_at", "quiet_from", "quiet_to"};

// What the view reads, one store call at a time; answers a count of what
// was read so nothing is optimised away.
std::size_t read_directly(store::Store& s) {
  std::size_t read = 0;
  for (const char* key : kSwitches) {
    auto v = s.setting(key);
    read += v && *v ? 1 : 0;
  }
  for (const char* kind : {"reminder", "nudge"}) {
    auto v = s.sound_for(kind);
    read += v ? v->size() : 0;
  }
  read += s.evening_reminder().first ? 1 : 0;
  for (const char* key : kTimes) {
    auto v = s.setting(key);
    read += v && *v ? (*v)->size() : 0;
  }
  auto shortcut = s.setting("shortcut");
  read += shortcut && *shortcut ? 1 : 0;
  return read;
}

void SettingsView(benchmark::State& st) {
  testing_support::TempDir tmp;
  auto path = bench_data::ten_years_copy(tmp.path());
  auto store = testing_support::open_quiet(path);
  if (!store) std::abort();
  // A used planner: some switches and times changed.
  for (auto [key, value] : {std::pair{"sound", "off"}, {"evening", "on"}, {"evening_at", "21:30"},
                            {"sound_reminder", "bell"}, {"quiet_to", "06:45"}}) {
    if (!store->set_setting(key, value)) std::abort();
  }

  testing_support::Pipe host({CORVANE_HOST_PROGRAM, "--db", path.string()}, {{"CORVANE_LANG", "en"}});
  const std::string call = R"({"id":1,"cmd":"settings"})";
  host.send(call);
  auto first = host.line();
  if (!first || first->rfind(R"({"id":1,"ok":{"checkins")", 0) != 0) {
    std::fprintf(stderr, "settings_bench: the host does not answer settings: %s\n",
                 first ? first->c_str() : "(nothing)");
    std::abort();
  }

  using Clock = std::chrono::steady_clock;
  Clock::duration in_host{}, direct{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    host.send(call);
    auto answer = host.line();
    auto t1 = Clock::now();
    if (!answer) std::abort();
    auto t2 = Clock::now();
    auto read = read_directly(*store);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(read);
    in_host += t1 - t0;
    direct += t3 - t2;
  }
  st.counters["ratio"] = static_cast<double>(in_host.count()) / static_cast<double>(direct.count());
  st.counters["goal"] = 1.5;
}
BENCHMARK(SettingsView)->Unit(benchmark::kMicrosecond);

}  // namespace
