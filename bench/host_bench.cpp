// The day view through a running command host (a call line in, the answer
// line out: binding, the store, the JSON writer and the pipe both ways)
// against Store::day of the same day in this process, timed in turns on a
// 200-task day of the shared ten-year database. Goal: at most 1.5 times.
// "round_trip_us" shows what one round trip of the pipe costs at the least
// (an empty call to the host that has just answered), "store_us" the day.
//
// The sidebar's count of unfinished tasks before today through the host,
// against one `day` call through the same host: goal at most 10 ms and an
// answer of at most 1 KB; the whole unfinished list it was once counted
// from is timed beside it. And everything the main window asks again after
// one change, call by call as the page sends them: goal 50 ms in all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/commands/families.h"
#include "app/sync/commands.h"
#include "app/host/host.h"
#include "app/testing/commands.h"
#include "bench/ten_years.h"
#include "core/store/day.h"
#include "core/store/lists.h"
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

  // An empty call through the same pipe (no store) right after each
  // answer: the least one round trip between the two processes costs,
  // with the host still awake. It comes before the store's call, so the
  // day's call still finds the host as it was without it.
  const std::string empty = R"({"id":2,"cmd":"first_weekday"})";

  using Clock = std::chrono::steady_clock;
  Clock::duration in_host{}, in_store{}, round_trip{};
  std::size_t bytes = 0;
  std::int64_t rounds = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    host.send(call);
    auto answer = host.line();
    auto t1 = Clock::now();
    if (!answer) std::abort();
    bytes = answer->size();
    host.send(empty);
    auto nothing = host.line();
    auto t2 = Clock::now();
    if (!nothing) std::abort();
    auto day = store->day(kDate);
    auto t3 = Clock::now();
    if (!day || day->tasks.size() != 200) std::abort();
    benchmark::DoNotOptimize(day);
    in_host += t1 - t0;
    round_trip += t2 - t1;
    in_store += t3 - t2;
    ++rounds;
  }
  st.counters["ratio"] = static_cast<double>(in_host.count()) / static_cast<double>(in_store.count());
  st.counters["goal"] = 1.5;
  st.counters["answer_bytes"] = static_cast<double>(bytes);
  st.counters["round_trip_us"] =
      std::chrono::duration<double, std::micro>(round_trip).count() / static_cast<double>(std::max<std::int64_t>(rounds, 1));
  st.counters["store_us"] =
      std::chrono::duration<double, std::micro>(in_store).count() / static_cast<double>(std::max<std::int64_t>(rounds, 1));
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
  app::AppState state;
  app::Table table;
  app::register_commands(table);
  app::register_sync_commands(table);
  app::Context cx{db, draft, shell, platform, state, "main"};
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

// A host on a copy of the ten years, answering one call line at a time.
struct Host {
  testing_support::TempDir tmp;
  std::filesystem::path path = bench_data::ten_years_copy(tmp.path());
  testing_support::Pipe pipe{{CORVANE_HOST_PROGRAM, "--serial", "--db", path.string()}, {{"CORVANE_LANG", "en"}}};

  // The answer line; stops the run on a failure.
  std::string ask(const std::string& line) {
    pipe.send(line);
    auto answer = pipe.line();
    if (!answer || answer->find(R"("ok":)") == std::string::npos) {
      std::fprintf(stderr, "host_bench: no answer to %s: %s\n", line.c_str(), answer ? answer->c_str() : "(nothing)");
      std::abort();
    }
    return *answer;
  }
};

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d, std::int64_t rounds) {
  return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(std::max<std::int64_t>(rounds, 1));
}

const std::string kDayCall = std::string(R"({"id":1,"cmd":"day","args":{"date":")") + kDate + R"("}})";
constexpr const char* kCountCall = R"({"id":2,"cmd":"unfinished_count","args":{"from":"0001-01-01","to":"2025-12-27"}})";
constexpr const char* kListCall = R"({"id":3,"cmd":"unfinished","args":{"from":"0001-01-01","to":"2025-12-27"}})";

void SidebarUnfinishedCount(benchmark::State& st) {
  Host host;
  // The count must be the length of the list it stands for.
  {
    auto store = testing_support::open_quiet(host.path);
    if (!store) std::abort();
    auto list = store->unfinished("0001-01-01", "2025-12-27");
    auto count = store->unfinished_count("0001-01-01", "2025-12-27");
    if (!list || !count) std::abort();
    std::int64_t listed = 0;
    for (const auto& d : *list) listed += static_cast<std::int64_t>(d.tasks.size());
    if (listed != *count || host.ask(kCountCall) != R"({"id":2,"ok":)" + std::to_string(listed) + "}") {
      std::fprintf(stderr, "host_bench: the count %lld is not the list's %lld\n", static_cast<long long>(*count),
                   static_cast<long long>(listed));
      std::abort();
    }
  }
  Clock::duration in_count{}, in_day{}, in_list{};
  std::size_t bytes = 0, list_bytes = 0;
  std::int64_t rounds = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    bytes = host.ask(kCountCall).size();
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(host.ask(kDayCall));
    auto t2 = Clock::now();
    in_count += t1 - t0;
    in_day += t2 - t1;
    // The list only every eighth round: it costs far more than the rest.
    if (rounds++ % 8 == 0) {
      auto t3 = Clock::now();
      list_bytes = host.ask(kListCall).size();
      in_list += Clock::now() - t3;
    }
  }
  st.counters["ratio"] = static_cast<double>(in_count.count()) / static_cast<double>(in_day.count());
  st.counters["count_ms"] = ms(in_count, rounds);
  st.counters["goal_ms"] = 10;
  st.counters["answer_bytes"] = static_cast<double>(bytes);
  st.counters["goal_bytes"] = 1024;
  st.counters["list_ms"] = ms(in_list, (rounds + 7) / 8);
  st.counters["list_bytes"] = static_cast<double>(list_bytes);
}
BENCHMARK(SidebarUnfinishedCount)->Unit(benchmark::kMillisecond);

// What the main window asks again after one change (labels, settings, the
// day with its fallen tasks, the calendar's counts, the sidebar's count and
// the game), one after another; "ratio" is the time over the goal of 50 ms.
// Each round begins with the change, a labelled task added to another day,
// so nothing the change touches is answered from before it.
void MainWindowAfterChange(benchmark::State& st) {
  Host host;
  const std::string change = R"({"id":9,"cmd":"add","args":{"date":"2025-12-20","text":"One more call #errand"}})";
  const std::pair<const char*, std::string> calls[] = {
      {"labels_ms", R"({"id":1,"cmd":"labels","args":{}})"},
      {"settings_ms", R"({"id":2,"cmd":"settings","args":{}})"},
      {"today_ms", R"({"id":3,"cmd":"get_today","args":{}})"},
      {"day_ms", kDayCall},
      {"fallen_ms", std::string(R"({"id":5,"cmd":"fallen","args":{"from":")") + kDate + R"(","to":")" + kDate + R"("}})"},
      {"stats_ms", R"({"id":6,"cmd":"stats","args":{"from":"2025-05-26","to":"2025-07-06"}})"},
      {"count_ms", kCountCall},
      {"game_ms", R"({"id":8,"cmd":"game","args":{}})"},
  };
  std::vector<Clock::duration> each(std::size(calls));
  std::int64_t rounds = 0;
  for (auto _ : st) {
    st.PauseTiming();
    host.ask(change);
    st.ResumeTiming();
    for (std::size_t i = 0; i < std::size(calls); ++i) {
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(host.ask(calls[i].second));
      each[i] += Clock::now() - t0;
    }
    ++rounds;
  }
  Clock::duration all{};
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    st.counters[calls[i].first] = ms(each[i], rounds);
    all += each[i];
  }
  st.counters["all_ms"] = ms(all, rounds);
  st.counters["without_labels_game_ms"] = ms(all - each[0] - each[7], rounds);
  st.counters["ratio"] = ms(all, rounds) / 50.0;
  st.counters["goal"] = 1.0;
}
BENCHMARK(MainWindowAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace
