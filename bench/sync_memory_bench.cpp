// Sync's memory on the shared ten-year database, against the time of a
// round carrying one change, in one run on tmpfs (/dev/shm when it is
// there) through the folder carrier.
//
// The device holds the ten years and turns sync on; after its first round
// the process's resident memory is read. A tray app holds its store for as
// long as it runs, so what a round leaves behind is what the user pays
// for. A computer then joins (below) and writes its first files, a whole
// snapshot of the place; the device takes them in with a round of its own,
// as the app does when its watch hears them, and that round is timed
// beside the joining figures. The app calls Store::sync_rest once sync has
// been idle a while; the round after that, which reads no file of another
// device and carries one change, is timed. Then each of several turns adds
// one task and runs a round, which packs and writes the one change; those
// rounds are timed too. Last, another program (a second store on the same
// file) runs a round of its own, so that the next round of the device
// finds the stored document changed and loads it again: that load is what
// the first round after the app starts costs, reported beside the goals.
//
// The peak of the first round is read on both sides of it: the device
// that turns sync on (its first import, its first round), and a computer
// that starts empty and joins, in a process of its own (forked before the
// ten years are opened, so that it holds nothing of the other device):
// its peak is that of a new computer's app joining.
//
// The goals are sizes and times a user notices, so "ratio" is the
// measured figure over its limit and "goal" is 1 for each; the raw figures
// are reported beside them. The engine's pauses between its short
// transactions are turned off here.
//   FirstPeak  the peak of resident memory while the device
//              turns sync on and runs its first round:        <= 200 MB
//   JoinPeak   the peak of resident memory of a computer
//              joining, from turning sync on to its rounds
//              having read the whole place:                   <= 200 MB
//   Resident   the process's resident memory after the first
//              round (the store kept open):                   <= 100 MB
//   AfterRest  the first round after a rest, carrying one
//              change:                                        <= 150 ms
//   OneChange  a round carrying one change, nine in ten:      <= 150 ms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/resident.h"
#include "bench/ten_years.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/round.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
namespace sync = corvane::sync;
using Clock = std::chrono::steady_clock;

constexpr int kTurns = 20;

std::array<std::uint8_t, 32> account_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), std::uint8_t{11});
  return k;
}

template <class R>
void must(const R& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "sync_memory_bench: %s: %s\n", what, s.error().text().c_str());
    std::abort();
  }
}

using bench_data::peak_mb;
using bench_data::resident_mb;
using bench_data::restart_peak;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A computer that starts empty and joins the place, run in a child process
// forked while the benchmark holds almost nothing: it waits for the place,
// joins, runs rounds until nothing waits, and hands back its figures.
class Joiner {
 public:
  struct Figures {
    double base_mb = 0, peak_mb = 0, seconds = 0;
  };

  explicit Joiner(const fs::path& folder) {
    if (::pipe(go_) != 0 || ::pipe(back_) != 0) {
      std::perror("sync_memory_bench: pipe");
      std::abort();
    }
    child_ = ::fork();
    if (child_ < 0) {
      std::perror("sync_memory_bench: fork");
      std::abort();
    }
    if (child_ == 0) join_in_child(folder);
    ::close(go_[0]);
    ::close(back_[1]);
  }

  // Lets the child join the place made there and waits for its figures.
  Figures run(const fs::path& root) {
    const std::string text = root.string();
    if (::write(go_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    ::close(go_[1]);
    Figures f;
    const bool got = read_all(back_[0], &f, sizeof f);
    ::close(back_[0]);
    int status = 0;
    ::waitpid(child_, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "sync_memory_bench: the joining computer failed\n");
      std::abort();
    }
    return f;
  }

 private:
  static bool read_all(int fd, void* to, std::size_t size) {
    auto* at = static_cast<char*>(to);
    while (size > 0) {
      const ssize_t n = ::read(fd, at, size);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  [[noreturn]] void join_in_child(const fs::path& folder) {
    ::close(go_[1]);
    ::close(back_[0]);
    std::string root;
    char buf[4096];
    for (ssize_t n; (n = ::read(go_[0], buf, sizeof buf)) > 0;) root.append(buf, static_cast<std::size_t>(n));
    if (root.empty()) ::_exit(1);
    sync::Folder place{root};
    auto s = testing_support::open_quiet(folder / "joining.sqlite");
    must(s, "open the joining store");
    Figures f;
    f.base_mb = resident_mb();
    if (!restart_peak()) ::_exit(1);
    const auto t0 = Clock::now();
    must(s->sync_on(place, "folder", root, "Device 1", account_key(), false), "join");
    auto ran = s->sync_run(place, account_key());
    must(ran, "joining round");
    for (int more = 0; more < 4 && ran->waiting > 0; ++more) {
      ran = s->sync_run(place, account_key());
      must(ran, "joining round");
    }
    f.seconds = since(t0);
    f.peak_mb = peak_mb();
    if (ran->waiting > 0) ::_exit(1);
    ::_exit(::write(back_[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f) ? 0 : 1);
  }

  int go_[2] = {-1, -1};
  int back_[2] = {-1, -1};
  pid_t child_ = -1;
};

struct Device {
  testing_support::EnvScope tmp{"TMPDIR", fs::is_directory("/dev/shm") ? std::optional<std::string>("/dev/shm")
                                                                         : std::nullopt};
  testing_support::TempDir dir;
  sync::Folder place{dir.path() / "place"};
  fs::path db;
  std::optional<store::Store> store;
  double opened_mb = 0, after_first_mb = 0, first_round_s = 0;
  double rested_mb = 0, after_rest_s = 0, after_rest_mb = 0;
  double first_peak_mb = 0, join_peak_mb = 0, join_base_mb = 0, join_s = 0, take_in_s = 0;

  Device() {
    sync::set_pauses_for_testing(false);
    fs::create_directories(place.root);
    Joiner joiner(dir.path());
    // Made (or found) before anything is measured: generating it is no
    // part of sync's memory.
    db = bench_data::ten_years_copy(dir.path());
    auto s = testing_support::open_quiet(db);
    must(s, "open ten years");
    store.emplace(std::move(*s));
    opened_mb = resident_mb();
    if (!restart_peak()) {
      std::fprintf(stderr, "sync_memory_bench: the peak of resident memory cannot be counted here\n");
      std::abort();
    }
    must(store->sync_on(place, "folder", place.root.string(), "Device 0", account_key(), true), "turn on");
    const auto t0 = Clock::now();
    must(store->sync_run(place, account_key()), "first round");
    first_round_s = since(t0);
    first_peak_mb = peak_mb();
    after_first_mb = resident_mb();
    const Joiner::Figures joined = joiner.run(place.root);
    join_base_mb = joined.base_mb;
    join_peak_mb = joined.peak_mb;
    join_s = joined.seconds;
    // Nothing is idle while another computer's first files wait: the round
    // that reads them comes before the rest, as in the app.
    const auto tj = Clock::now();
    auto taken = store->sync_run(place, account_key());
    must(taken, "round taking in the joining computer's files");
    take_in_s = since(tj);
    if (taken->read < 1 || taken->waiting > 0) {
      std::fprintf(stderr, "sync_memory_bench: the device did not take in the joining computer's files\n");
      std::abort();
    }
    store->sync_rest();
    rested_mb = resident_mb();
    must(store->add_task("2025-12-28", "After a rest", {}), "add");
    const auto t1 = Clock::now();
    auto rested = store->sync_run(place, account_key());
    after_rest_s = since(t1);
    must(rested, "round after a rest");
    if (rested->written < 1 || rested->read > 0) {
      std::fprintf(stderr, "sync_memory_bench: the round after a rest did not carry just its one change\n");
      std::abort();
    }
    after_rest_mb = resident_mb();
  }

  // A round of another program on the same file, which stores what it
  // publishes; then the time of this device's next round, which loads the
  // document again.
  double reload_s() {
    {
      auto other = testing_support::open_quiet(db);
      must(other, "open the second store");
      sync::Folder same{place.root};
      must(other->add_task("2025-12-28", "From the command line", {}), "add elsewhere");
      must(other->sync_run(same, account_key()), "round elsewhere");
    }
    must(store->add_task("2025-12-28", "After the other program", {}), "add");
    const auto t0 = Clock::now();
    must(store->sync_run(place, account_key()), "round after another program's");
    return since(t0);
  }
};

// The device lives until the process ends, so its folder (the ten years
// and the place, some hundreds of MB on tmpfs) is removed on the way out.
fs::path& device_folder() {
  static fs::path folder;
  return folder;
}

Device& device() {
  static Device* d = [] {
    auto* made = new Device();
    device_folder() = made->dir.path();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(device_folder(), ec);
    });
    return made;
  }();
  return *d;
}

void FirstPeak(benchmark::State& st) {
  Device& d = device();
  for (auto _ : st) {
  }
  st.counters["peak_mb"] = d.first_peak_mb;
  st.counters["opened_mb"] = d.opened_mb;
  st.counters["first_round_s"] = d.first_round_s;
  st.counters["ratio"] = d.first_peak_mb / 200.0;
  st.counters["goal"] = 1;
}
BENCHMARK(FirstPeak)->Iterations(1);

void JoinPeak(benchmark::State& st) {
  Device& d = device();
  for (auto _ : st) {
  }
  st.counters["peak_mb"] = d.join_peak_mb;
  st.counters["opened_mb"] = d.join_base_mb;
  st.counters["join_s"] = d.join_s;
  st.counters["take_in_ms"] = d.take_in_s * 1e3;
  st.counters["ratio"] = d.join_peak_mb / 200.0;
  st.counters["goal"] = 1;
}
BENCHMARK(JoinPeak)->Iterations(1);

void Resident(benchmark::State& st) {
  Device& d = device();
  for (auto _ : st) {
  }
  st.counters["opened_mb"] = d.opened_mb;
  st.counters["resident_mb"] = d.after_first_mb;
  st.counters["rested_mb"] = d.rested_mb;
  st.counters["first_round_s"] = d.first_round_s;
  st.counters["ratio"] = d.after_first_mb / 100.0;
  st.counters["goal"] = 1;
}
BENCHMARK(Resident)->Iterations(1);

void AfterRest(benchmark::State& st) {
  Device& d = device();
  for (auto _ : st) st.SetIterationTime(d.after_rest_s);
  st.counters["after_rest_ms"] = d.after_rest_s * 1e3;
  st.counters["resident_mb"] = d.after_rest_mb;
  st.counters["ratio"] = d.after_rest_s / 0.150;
  st.counters["goal"] = 1;
}
BENCHMARK(AfterRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void OneChange(benchmark::State& st) {
  Device& d = device();
  std::vector<double> rounds;
  double typical = 0;
  for (auto _ : st) {
    for (int t = 0; t < kTurns; ++t) {
      must(d.store->add_task("2025-12-28", "One more thing " + std::to_string(t), {}), "add");
      const auto t0 = Clock::now();
      auto ran = d.store->sync_run(d.place, account_key());
      rounds.push_back(since(t0));
      must(ran, "round");
      if (ran->written < 1) {
        std::fprintf(stderr, "sync_memory_bench: a round wrote no file\n");
        std::abort();
      }
    }
    std::vector<double> sorted = rounds;
    std::sort(sorted.begin(), sorted.end());
    typical = sorted[static_cast<std::size_t>(0.9 * static_cast<double>(sorted.size() - 1))];
    st.counters["median_ms"] = sorted[sorted.size() / 2] * 1e3;
    st.counters["max_ms"] = sorted.back() * 1e3;
    st.SetIterationTime(typical);
  }
  st.counters["p90_ms"] = typical * 1e3;
  st.counters["resident_mb"] = resident_mb();
  st.counters["reload_ms"] = d.reload_s() * 1e3;
  st.counters["reloaded_mb"] = resident_mb();
  st.counters["ratio"] = typical / 0.150;
  st.counters["goal"] = 1;
}
BENCHMARK(OneChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
