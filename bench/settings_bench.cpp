// The settings view through a running command host (a call line in, the
// answer line out: one Db hold for the view's reads, the view written as
// JSON, the pipe both ways) against the same reads made directly on a
// Store in this process, timed in turns on the shared ten-year database.
//
// Goal, restated: beyond one round trip of the pipe, at most 1.5 times
// the direct reads ("ratio"). The round trip is timed in turns with the
// view as an empty call (`first_weekday`: the same reading, binding,
// dispatch and answer line, no store) and shown as "round_trip_us". The
// reason: on the machine these goals are measured on (a virtual machine)
// one round trip between two processes costs about 25 us when both run on
// one core and 60 to 300 us when the scheduler puts them on two, which
// wakes a sleeping virtual core twice; the direct reads take about 60 us.
// Which of the two the scheduler picks changes from run to run and with
// the machine's load, so the whole ratio ("whole_ratio", the goal of 1.5
// as first set) ran from 0.5 to 4 with one and the same program, whatever
// the host does.
#include <benchmark/benchmark.h>

#include <algorithm>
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

  const std::string empty = R"({"id":2,"cmd":"first_weekday"})";
  host.send(empty);
  auto weekday = host.line();
  if (!weekday || *weekday != R"({"id":2,"ok":1})") std::abort();

  using Clock = std::chrono::steady_clock;
  Clock::duration in_host{}, direct{}, round_trip{};
  std::int64_t rounds = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    host.send(call);
    auto answer = host.line();
    auto t1 = Clock::now();
    if (!answer) std::abort();
    // Right after the answer, with the host still awake: the least a
    // round trip costs, so what is left of the view's time is, if
    // anything, more than the host's own part.
    host.send(empty);
    auto nothing = host.line();
    auto t2 = Clock::now();
    if (!nothing) std::abort();
    auto read = read_directly(*store);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(read);
    in_host += t1 - t0;
    round_trip += t2 - t1;
    direct += t3 - t2;
    ++rounds;
  }
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(std::max<std::int64_t>(rounds, 1));
  };
  st.counters["ratio"] = (us(in_host) - us(round_trip)) / us(direct);
  st.counters["goal"] = 1.5;
  st.counters["whole_ratio"] = static_cast<double>(in_host.count()) / static_cast<double>(direct.count());
  st.counters["round_trip_us"] = us(round_trip);
  st.counters["host_us"] = us(in_host);
  st.counters["direct_us"] = us(direct);
}
BENCHMARK(SettingsView)->Unit(benchmark::kMicrosecond);

}  // namespace
