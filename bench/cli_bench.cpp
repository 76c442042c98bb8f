// Whole runs of the command-line tool on the ten-year database: each common
// subcommand is started as its own process, in turns with `corvane
// --version` (which opens no database) so both see the same machine load.
// Counters: "ratio" (subcommand time over --version time, goal at most 3)
// and "peak_mb", the largest resident memory of the subcommand's process
// as the kernel reports it (goal under 20 MB).
//
// Run: build/rel/bench/cli_bench [--benchmark_filter=list]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ten_years.h"
#include "core/testing/support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Ran {
  double seconds = 0;
  long peak_kb = 0;
};

// Starts the tool with `args`, its output thrown away, and waits for it.
Ran run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = CORVANE_CLI;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) std::abort();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&files);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cli_bench: %s failed\n", args.empty() ? "" : args[0].c_str());
    std::abort();
  }
  return {seconds, usage.ru_maxrss};
}

// One copy of the ten years for the whole run: the tool hands out the
// day's routines and some subcommands write.
const std::string& database() {
  static testing_support::TempDir dir;
  static const std::string path = bench_data::ten_years_copy(dir.path()).string();
  return path;
}

void Subcommand(benchmark::State& st, std::vector<std::string> args) {
  setenv("CORVANE_DB", database().c_str(), 1);
  setenv("TZ", "UTC", 1);
  setenv("CORVANE_LANG", "en", 1);
  run(args);  // warm the file cache and hand out today's routines once
  double subject = 0, yardstick = 0;
  long peak = 0;
  for (auto _ : st) {
    const Ran base = run({"--version"});
    const Ran ran = run(args);
    st.SetIterationTime(ran.seconds);
    subject += ran.seconds;
    yardstick += base.seconds;
    peak = std::max(peak, ran.peak_kb);
  }
  st.counters["ratio"] = subject / yardstick;
  st.counters["goal"] = 3;
  st.counters["peak_mb"] = static_cast<double>(peak) / 1024.0;
}

#define CLI_BENCH(name, ...)                                                      \
  BENCHMARK_CAPTURE(Subcommand, name, std::vector<std::string>{__VA_ARGS__}) \
      ->UseManualTime()                                                           \
      ->Unit(benchmark::kMillisecond)                                             \
      ->Iterations(20)

CLI_BENCH(list, "list", "2025-12-01");
CLI_BENCH(show, "show", "2025-12-01");
CLI_BENCH(add, "add", "-d", "2025-12-02", "Benchmark task");
CLI_BENCH(search, "search", "meeting");
CLI_BENCH(unfinished, "unfinished");
CLI_BENCH(history, "history", "-d", "2025-12-01");
CLI_BENCH(progress, "progress");
CLI_BENCH(focus, "focus");
CLI_BENCH(routines, "routines");
CLI_BENCH(labels, "labels");
CLI_BENCH(removed, "removed");
CLI_BENCH(sync, "sync");
CLI_BENCH(export_month, "export", "2025-12-01", "2025-12-28");

}  // namespace
