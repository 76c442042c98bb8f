// Whole runs of the command-line tool on the ten-year database: each common
// subcommand is started as its own process, in turns with `corvane
// --version` (which opens no database) so both see the same machine load.
// Counters: "ratio" (subcommand time over --version time, goal at most 3)
// and "peak_mb", the largest resident memory of the subcommand's process
// as the kernel reports it (goal under 20 MB; `unfinished` of all days
// under 40 MB). Below them: the start itself, bare and with `list`,
// against /bin/true, backup against a flushed file copy, focus start and
// stop, and exports of every day against their goals in seconds.
//
// Run: build/rel/bench/cli_bench [--benchmark_filter=list]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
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
#include "core/store/db.h"
#include "core/testing/support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Ran {
  double seconds = 0;
  long peak_kb = 0;
  // The processor time the process took, in user and kernel mode alike.
  double cpu_seconds = 0;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Starts `program` with `args`, its output thrown away, and waits for it.
Ran run_program(std::string program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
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
  return {seconds, usage.ru_maxrss, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

// Starts the tool with `args`.
Ran run(const std::vector<std::string>& args) { return run_program(CORVANE_CLI, args); }

// One copy of the ten years for the whole run: the tool hands out the
// day's routines and some subcommands write.
const std::string& database() {
  static testing_support::TempDir dir;
  static const std::string path = bench_data::ten_years_copy(dir.path()).string();
  return path;
}

// The zone the shared file's remembered game facts were reckoned in, as a
// user's are reckoned in the zone they live in: in another, every command
// that writes would read the game from all of history again.
constexpr const char* kZone = "Europe/Warsaw";

// The subcommand `args` on the file `db` against --version.
void AgainstVersion(benchmark::State& st, const std::string& db, const std::vector<std::string>& args) {
  setenv("CORVANE_DB", db.c_str(), 1);
  setenv("TZ", kZone, 1);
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

void Subcommand(benchmark::State& st, std::vector<std::string> args) { AgainstVersion(st, database(), args); }

#define CLI_BENCH(name, ...)                                                      \
  BENCHMARK_CAPTURE(Subcommand, name, std::vector<std::string>{__VA_ARGS__}) \
      ->UseManualTime()                                                           \
      ->Unit(benchmark::kMillisecond)                                             \
      ->Iterations(20)

CLI_BENCH(list, "list", "2025-12-01");
CLI_BENCH(show, "show", "2025-12-01");
CLI_BENCH(add, "add", "-d", "2025-12-02", "Benchmark task");
CLI_BENCH(search, "search", "meeting");
// A word found nowhere: before the search had its bits, it read every page
// and every task with a note or a link.
CLI_BENCH(search_nowhere, "search", "zzqqxx");
CLI_BENCH(unfinished, "unfinished");
CLI_BENCH(history, "history", "-d", "2025-12-01");
CLI_BENCH(progress, "progress");
CLI_BENCH(focus, "focus");
CLI_BENCH(routines, "routines");
CLI_BENCH(labels, "labels");
CLI_BENCH(removed, "removed");
CLI_BENCH(sync, "sync");
CLI_BENCH(export_month, "export", "2025-12-01", "2025-12-28");

// The last five of the ten years alone, to show what a search costs as the
// years behind it grow: flat when the two ratios below are alike.
const std::string& five_years() {
  static testing_support::TempDir dir;
  static const std::string path = [] {
    const std::string p = bench_data::ten_years_copy(dir.path()).string();
    auto db = store::Connection::open(p, SQLITE_OPEN_READWRITE);
    if (!db || !db->exec("BEGIN; DELETE FROM track WHERE task_id IN (SELECT id FROM task WHERE date < '2021-01-01');"
                         "DELETE FROM task WHERE date < '2021-01-01'; DELETE FROM revision WHERE date < '2021-01-01';"
                         "DELETE FROM day WHERE date < '2021-01-01'; COMMIT"))
      std::abort();
    return p;
  }();
  return path;
}

void SearchYears(benchmark::State& st, int years, std::vector<std::string> args) {
  AgainstVersion(st, years == 5 ? five_years() : database(), args);
}
BENCHMARK_CAPTURE(SearchYears, nowhere_5_years, 5, std::vector<std::string>{"search", "zzqqxx"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(SearchYears, nowhere_10_years, 10, std::vector<std::string>{"search", "zzqqxx"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void setup_env() {
  setenv("CORVANE_DB", database().c_str(), 1);
  setenv("TZ", kZone, 1);
  setenv("CORVANE_LANG", "en", 1);
}

// The start of the tool itself against /bin/true, as built for the
// package (hardened, every library shared and bound at start): what a
// command does not use is loaded when first used. `--version` opens
// nothing (goal: at most 2); `list` opens the ten years and prints a day
// (goal: at most 4).
//
// Each is reckoned twice, by the time from start to exit ("ratio_wall")
// and by the processor time the process took ("ratio_cpu"); "ratio" is
// the larger. On a busy machine the wait for a processor, alike for both
// programs, is most of /bin/true's time from start to exit and little of
// the tool's, so that ratio alone reads half of what it reads on a quiet
// one; the processor time leaves the wait out and reads alike on both.
void AgainstTrue(benchmark::State& st, std::vector<std::string> args, double goal) {
  setup_env();
  run(args);
  double subject = 0, yardstick = 0, subject_cpu = 0, yardstick_cpu = 0;
  for (auto _ : st) {
    const Ran base = run_program("/bin/true", {});
    const Ran ran = run(args);
    st.SetIterationTime(ran.seconds);
    subject += ran.seconds;
    yardstick += base.seconds;
    subject_cpu += ran.cpu_seconds;
    yardstick_cpu += base.cpu_seconds;
  }
  const double wall = subject / yardstick;
  const double cpu = yardstick_cpu > 0 ? subject_cpu / yardstick_cpu : wall;
  st.counters["ratio_wall"] = wall;
  st.counters["ratio_cpu"] = cpu;
  st.counters["ratio"] = std::max(wall, cpu);
  st.counters["goal"] = goal;
}
BENCHMARK_CAPTURE(AgainstTrue, version, std::vector<std::string>{"--version"}, 2)
    ->Name("Startup")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_CAPTURE(AgainstTrue, list, std::vector<std::string>{"list", "2025-12-01"}, 4)
    ->Name("StartupList")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

// `corvane backup` against copying the database file and flushing the
// copy (what any backup must at least do). Goal: at most 2.
void Backup(benchmark::State& st) {
  setup_env();
  testing_support::TempDir scratch;
  const std::string copy = (scratch.path() / "copy.sqlite").string();
  const std::string line = "cp '" + database() + "' '" + copy + "' && sync '" + copy + "'";
  run({"backup"});
  double subject = 0, yardstick = 0;
  for (auto _ : st) {
    const Ran base = run_program("/bin/sh", {"-c", line});
    const Ran ran = run({"backup"});
    st.SetIterationTime(ran.seconds);
    subject += ran.seconds;
    yardstick += base.seconds;
  }
  st.counters["ratio"] = subject / yardstick;
  st.counters["goal"] = 2;
}
BENCHMARK(Backup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// `focus start` and `focus stop`, each against `corvane --version`; goal 3
// each.
void FocusStartStop(benchmark::State& st) {
  setup_env();
  double start = 0, stop = 0, yardstick = 0;
  for (auto _ : st) {
    const Ran base = run({"--version"});
    const Ran a = run({"focus", "start", "--minutes", "25", "Benchmark"});
    const Ran b = run({"focus", "stop"});
    st.SetIterationTime(a.seconds + b.seconds);
    start += a.seconds;
    stop += b.seconds;
    yardstick += base.seconds;
  }
  st.counters["ratio_start"] = start / yardstick;
  st.counters["ratio_stop"] = stop / yardstick;
  st.counters["ratio"] = std::max(start, stop) / yardstick;
  st.counters["goal"] = 3;
}
BENCHMARK(FocusStartStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Every day exported: as JSON on standard output (goal 1 s) and as a
// folder (goal 1.5 s), each at most 60 MB of memory. "ratio" is the time
// over its goal, so at most 1.
void ExportAll(benchmark::State& st, bool folder) {
  setup_env();
  testing_support::TempDir target;
  double seconds = 0;
  long peak = 0;
  for (auto _ : st) {
    const Ran ran = folder ? run({"export", "--to", target.path().string(), "2016-01-01", "2025-12-28"})
                           : run({"export", "2016-01-01", "2025-12-28"});
    st.SetIterationTime(ran.seconds);
    seconds += ran.seconds;
    peak = std::max(peak, ran.peak_kb);
  }
  const double goal_s = folder ? 1.5 : 1.0;
  st.counters["seconds"] = seconds / static_cast<double>(st.iterations());
  st.counters["ratio"] = seconds / static_cast<double>(st.iterations()) / goal_s;
  st.counters["goal"] = 1;
  st.counters["peak_mb"] = static_cast<double>(peak) / 1024.0;
  st.counters["peak_goal_mb"] = 60;
}
BENCHMARK_CAPTURE(ExportAll, json, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ExportAll, folder, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
