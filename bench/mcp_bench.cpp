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
//
// BatchMemory/tools_list and BatchMemory/list_unfinished: the peak memory
// of a `corvane mcp` answering requests sent as one batch line against the
// same requests sent one per line (82,000 `tools/list` before
// `initialize`, a line of 4 MB; 300 `list_unfinished` over the ten years).
// A batch's replies leave as they are made, so the batch costs no more
// than its own line on top: goal 2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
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

namespace {

// The peak resident memory in megabytes of one `corvane mcp` answering
// `input`, read from the kernel's high-water mark of the program itself once
// `replies` lines of answers came back, while its input is still open (the
// rusage of a child would count the memory of this benchmark it was
// started from). The answers are read and let go; 0 when it failed.
double peak_mb(const std::string& input, std::size_t replies, const std::filesystem::path& db) {
  std::signal(SIGPIPE, SIG_IGN);  // a server that died must fail the run, not end it
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 0;
  std::string program = CORVANE_PROGRAM, mode = "mcp";
  char* argv[] = {program.data(), mode.data(), nullptr};
  const std::string db_var = "CORVANE_DB=" + db.string();
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("CORVANE_DB=", 0) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(db_var.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in[0], 0);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, env.data()) == 0;
  posix_spawn_file_actions_destroy(&files);
  ::close(in[0]);
  ::close(out[1]);
  if (!started) {
    ::close(in[1]);
    ::close(out[0]);
    return 0;
  }
  std::thread feeder([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  });
  std::vector<char> buf(1 << 16);
  std::size_t seen = 0;
  while (seen < replies) {
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n <= 0) break;
    seen += static_cast<std::size_t>(std::count(buf.data(), buf.data() + n, '\n'));
  }
  double mb = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) mb = std::stod(line.substr(6)) / 1024.0;
  feeder.join();
  ::close(in[1]);
  while (::read(out[0], buf.data(), buf.size()) > 0) {
  }
  ::close(out[0]);
  int code = 0;
  const bool ended = ::waitpid(pid, &code, 0) == pid && WIFEXITED(code) && WEXITSTATUS(code) == 0;
  return ended && seen >= replies ? mb : 0;
}

void BatchMemory(benchmark::State& st, std::string request, int count, bool ten_years) {
  testing_support::TempDir folder;
  const std::filesystem::path db = ten_years ? bench_data::ten_years_copy(folder.path()) : folder / "empty.sqlite";
  std::string batch = "[", lines;
  for (int i = 0; i < count; ++i) {
    std::string one = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + "," + request + "}";
    batch += (i ? "," : "") + one;
    lines += one + "\n";
  }
  batch += "]\n";
  const auto n = static_cast<std::size_t>(count);
  // The first run migrates the database; it is not counted.
  if (peak_mb(lines, n, db) == 0) st.SkipWithError("corvane mcp failed");
  std::vector<double> batches, singles;
  for (auto _ : st) {
    singles.push_back(peak_mb(lines, n, db));
    batches.push_back(peak_mb(batch, 1, db));
    if (singles.back() == 0 || batches.back() == 0) {
      st.SkipWithError("corvane mcp failed");
      break;
    }
  }
  const double b = median(batches), l = median(singles);
  st.counters["batch_mb"] = b;
  st.counters["lines_mb"] = l;
  st.counters["line_bytes"] = static_cast<double>(batch.size());
  st.counters["ratio"] = l > 0 ? b / l : 0;
  st.counters["goal"] = 2;
}
BENCHMARK_CAPTURE(BatchMemory, tools_list, R"("method":"tools/list")", 82'000, false)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BatchMemory, list_unfinished,
                  R"("method":"tools/call","params":{"name":"list_unfinished","arguments":{}})", 300, true)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
