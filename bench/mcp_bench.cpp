// The MCP server on ten years of data.
//
// ToolCallAgainstStoreWork: a `list_day` tool call over the pipe to a
// running `corvane mcp` (which opens the store for the call, hands out
// today's routines, reads and prints the day) against the same store work
// done here in-process: one open of the store, the hand-out of today's
// routines and one read of the day.
// Goal: the call costs its store work plus one open, so within 1.5 of it
// (the rest is the JSON-RPC framing and the printed text).
//
// AddTasks/N: one `add_tasks` call of N tasks on an empty day of the ten
// years. The day is written once per call, so the time per task stays flat:
// the counter "ratio" is the time per task of N tasks over that of 1,000
// tasks, measured in the same run; goal 1.5.
//
// GetProgressAgainstVersion: a `get_progress` tool call to a running
// `corvane mcp` (open the store, the last 14 days' progress and the game
// of all ten years) against starting `corvane --version`, the yardstick
// of `corvane progress`. Goal 3.
//
// Both are timed alternately in one loop, so they see the same machine
// load; the counters report the medians, their ratio and the goal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ten_years.h"
#include "core/store/day.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One round trip: the reply's time in microseconds; a missing or wrong
// reply stops the benchmark.
double round_trip(benchmark::State& st, testing_support::Pipe& server, const std::string& line,
                  std::string_view expect) {
  auto t0 = Clock::now();
  std::optional<std::string> reply;
  if (server.send(line)) reply = server.line();
  auto t1 = Clock::now();
  if (!reply || reply->find(expect) == std::string::npos) {
    st.SkipWithError(("no good reply to " + line + ": " + reply.value_or("(none)")).c_str());
    return 0;
  }
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

void ToolCallAgainstStoreWork(benchmark::State& st) {
  testing_support::TempDir folder;
  std::filesystem::path db = bench_data::ten_years_copy(folder.path());
  testing_support::Pipe server({CORVANE_PROGRAM, "mcp"}, {{"CORVANE_DB", db.string()}});
  // A busy day late in the ten years.
  const std::string list_day =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_day","arguments":{"date":"2025-11-20"}}})";
  // The first call migrates and warms the file; it is not counted.
  round_trip(st, server, list_day, R"("isError":false)");
  std::vector<double> works, calls;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto store = corvane::sync::open_store(db.string());
    if (!store || !store->hand_out(store::today(), true, std::nullopt) || !store->day("2025-11-20")) {
      st.SkipWithError("the store work failed");
      break;
    }
    works.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    calls.push_back(round_trip(st, server, list_day, R"("isError":false)"));
  }
  double w = median(works), c = median(calls);
  st.counters["store_work_us"] = w;
  st.counters["list_day_us"] = c;
  st.counters["ratio"] = w > 0 ? c / w : 0;
  st.counters["goal"] = 1.5;
  server.close_input();
  server.wait();
}
BENCHMARK(ToolCallAgainstStoreWork)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The microseconds `corvane --version` takes as a whole process.
double version_run() {
  std::string program = CORVANE_PROGRAM, flag = "--version";
  char* argv[] = {program.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&files);
  return us;
}

void GetProgressAgainstVersion(benchmark::State& st) {
  testing_support::TempDir folder;
  std::filesystem::path db = bench_data::ten_years_copy(folder.path());
  testing_support::Pipe server({CORVANE_PROGRAM, "mcp"}, {{"CORVANE_DB", db.string()}});
  const std::string get_progress =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_progress","arguments":{}}})";
  // The first call migrates and warms the file; it is not counted.
  round_trip(st, server, get_progress, R"("isError":false)");
  std::vector<double> calls, versions;
  for (auto _ : st) {
    versions.push_back(version_run());
    calls.push_back(round_trip(st, server, get_progress, R"("isError":false)"));
  }
  const double c = median(calls), v = median(versions);
  st.counters["get_progress_us"] = c;
  st.counters["version_us"] = v;
  st.counters["ratio"] = v > 0 ? c / v : 0;
  st.counters["goal"] = 3;
  server.close_input();
  server.wait();
}
BENCHMARK(GetProgressAgainstVersion)->Iterations(100)->Unit(benchmark::kMicrosecond);

std::string add_call(int id, const std::string& date, int n) {
  std::string tasks;
  for (int i = 0; i < n; ++i) tasks += (i ? ",\"" : "\"") + std::string("Imported task ") + std::to_string(i) + "\"";
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"add_tasks","arguments":{"date":")" + date +
         R"(","tasks":[)" + tasks + "]}}}";
}

void AddTasks(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  testing_support::TempDir folder;
  std::filesystem::path db = bench_data::ten_years_copy(folder.path());
  testing_support::Pipe server({CORVANE_PROGRAM, "mcp"}, {{"CORVANE_DB", db.string()}});
  int id = 1, day = 0;
  // Each call goes to an empty day after the ten years.
  auto next_day = [&] {
    ++day;
    char date[16];
    std::snprintf(date, sizeof date, "2027-%02d-%02d", 1 + (day / 28) % 12, 1 + day % 28);
    return std::string(date);
  };
  round_trip(st, server, add_call(id++, next_day(), 10), R"("isError":false)");
  std::vector<double> small, large;
  for (auto _ : st) {
    small.push_back(round_trip(st, server, add_call(id++, next_day(), 1000), R"("isError":false)"));
    const double us = round_trip(st, server, add_call(id++, next_day(), n), R"("isError":false)");
    large.push_back(us);
    st.SetIterationTime(us / 1e6);
  }
  const double per_small = median(small) / 1000, per_large = median(large) / n;
  st.counters["us_per_task"] = per_large;
  st.counters["us_per_task_1000"] = per_small;
  st.counters["ratio"] = per_small > 0 ? per_large / per_small : 0;
  st.counters["goal"] = 1.5;
  server.close_input();
  server.wait();
}
BENCHMARK(AddTasks)->Arg(1000)->Arg(8000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
