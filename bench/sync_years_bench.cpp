// Sync on the shared ten-year database, three devices through the folder
// carrier on tmpfs (/dev/shm when it is there).
//
// Device 0 holds the ten years and turns sync on (the first import, then
// its first round); devices 1 and 2 start empty and join. Then each of
// several turns adds one task on device 0 and runs a round on the writer
// and on each reader.
//
// The goals are times and sizes a user notices, not ratios to another
// operation, so "ratio" is the measured figure over its limit and "goal" is
// 1 for each; the raw figures are reported beside them. The engine's pauses
// between its short transactions, which leave room for the other programs'
// writes, are turned off here and counted instead: a user waits for the
// work ("work_s") and the pauses ("pauses_s") together.
//   TurnOn     the first import and the first round:        <= 10 s
//   Join       a device joining (turning on and its round):  <= 30 s
//   SmallRound a round carrying one small change, on the writer
//              and on the readers, nine in ten of them:       <= 150 ms
//              (the others compact the stored document, once
//              in 33 rows, or are the first round after the
//              store opened, which loads the document; both
//              are reported beside it)
//   Size       device 0's database with sync on over the
//              same database before (both checkpointed):      <= 3 times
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
#include <vector>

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

constexpr int kReaders = 2;
constexpr int kTurns = 40;

std::array<std::uint8_t, 32> account_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), std::uint8_t{7});
  return k;
}

template <class R>
void must(const R& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "sync_years_bench: %s: %s\n", what, s.error().text().c_str());
    std::abort();
  }
}

using bench_data::resident_mb;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The file's size once its write-ahead log is folded back in.
double megabytes(store::Store& s, const fs::path& path) {
  must(s.db().exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  return static_cast<double>(fs::file_size(path)) / 1e6;
}

struct Devices {
  testing_support::EnvScope tmp{"TMPDIR", fs::is_directory("/dev/shm") ? std::optional<std::string>("/dev/shm")
                                                                         : std::nullopt};
  testing_support::TempDir dir;
  sync::Folder place{dir.path() / "place"};
  fs::path first_db;
  std::vector<store::Store> stores;
  double turn_on_s = 0, on_s = 0, first_round_s = 0, turn_on_pauses_s = 0;
  double join_s = 0, join_pauses_s = 0;  // the slowest reader's
  double before_mb = 0, after_mb = 0;

  Devices() {
    sync::set_pauses_for_testing(false);
    // While working on the round alone, CORVANE_SYNC_YEARS_CACHE names a
    // folder that keeps the three devices after their setup.
    const char* cache = std::getenv("CORVANE_SYNC_YEARS_CACHE");
    if (cache && fs::exists(fs::path(cache) / "place")) {
      fs::copy(cache, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      first_db = dir.path() / "ten_years.sqlite";
      for (int d = 0; d <= kReaders; ++d) {
        auto s = testing_support::open_quiet(d == 0 ? first_db : dir.path() / ("device" + std::to_string(d) + ".sqlite"));
        must(s, "open cached");
        stores.push_back(std::move(*s));
      }
      for (auto& s : stores) must(s.sync_run(place, account_key()), "warming round");
      return;
    }
    fs::create_directories(place.root);
    first_db = bench_data::ten_years_copy(dir.path());
    {
      auto s = testing_support::open_quiet(first_db);
      must(s, "open ten years");
      before_mb = megabytes(*s, first_db);
      const std::int64_t paused = sync::paused_ms();
      const auto t0 = Clock::now();
      must(s->sync_on(place, "folder", place.root.string(), "Device 0", account_key(), true), "turn on");
      on_s = since(t0);
      const auto t1 = Clock::now();
      auto ran = s->sync_run(place, account_key());
      must(ran, "first round");
      first_round_s = since(t1);
      turn_on_s = since(t0);
      turn_on_pauses_s = static_cast<double>(sync::paused_ms() - paused) / 1e3;
      after_mb = megabytes(*s, first_db);
      stores.push_back(std::move(*s));
    }
    for (int d = 1; d <= kReaders; ++d) {
      auto s = testing_support::open_quiet(dir.path() / ("device" + std::to_string(d) + ".sqlite"));
      must(s, "open reader");
      const std::int64_t paused = sync::paused_ms();
      const auto t0 = Clock::now();
      must(s->sync_on(place, "folder", place.root.string(), "Device " + std::to_string(d), account_key(), false),
           "join");
      auto ran = s->sync_run(place, account_key());
      must(ran, "joining round");
      for (int more = 0; more < 4 && ran->waiting > 0; ++more) {
        ran = s->sync_run(place, account_key());
        must(ran, "joining round");
      }
      if (const double took = since(t0); took > join_s) {
        join_s = took;
        join_pauses_s = static_cast<double>(sync::paused_ms() - paused) / 1e3;
      }
      stores.push_back(std::move(*s));
    }
    // Rounds until everybody has read everybody.
    for (int settle = 0; settle < 3; ++settle)
      for (auto& s : stores) must(s.sync_run(place, account_key()), "settling round");
    if (cache) {
      for (std::size_t i = 0; i < stores.size(); ++i) megabytes(stores[i], i == 0 ? first_db : dir.path() / ("device" + std::to_string(i) + ".sqlite"));
      fs::create_directories(cache);
      fs::copy(dir.path(), cache, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
};

Devices& devices() {
  static Devices d;
  return d;
}

void TurnOn(benchmark::State& st) {
  Devices& d = devices();
  for (auto _ : st) st.SetIterationTime(d.turn_on_s + d.turn_on_pauses_s);
  st.counters["work_s"] = d.turn_on_s;
  st.counters["pauses_s"] = d.turn_on_pauses_s;
  st.counters["on_s"] = d.on_s;
  st.counters["first_round_s"] = d.first_round_s;
  st.counters["ratio"] = (d.turn_on_s + d.turn_on_pauses_s) / 10.0;
  st.counters["goal"] = 1;
}
BENCHMARK(TurnOn)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Join(benchmark::State& st) {
  Devices& d = devices();
  for (auto _ : st) st.SetIterationTime(d.join_s + d.join_pauses_s);
  st.counters["work_s"] = d.join_s;
  st.counters["pauses_s"] = d.join_pauses_s;
  st.counters["ratio"] = (d.join_s + d.join_pauses_s) / 30.0;
  st.counters["goal"] = 1;
}
BENCHMARK(Join)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Size(benchmark::State& st) {
  Devices& d = devices();
  for (auto _ : st) {
  }
  st.counters["before_mb"] = d.before_mb;
  st.counters["after_mb"] = d.after_mb;
  st.counters["ratio"] = d.after_mb / d.before_mb / 3.0;
  st.counters["goal"] = 1;
}
BENCHMARK(Size)->Iterations(1);

void SmallRound(benchmark::State& st) {
  Devices& d = devices();
  int turn = 0;
  // One turn of rounds on every device. Answers the slowest round's seconds.
  auto one_turn = [&](std::vector<double>* writer, std::vector<double>* readers) {
    must(d.stores[0].add_task("2025-12-28", "One more thing " + std::to_string(turn++), {}), "add");
    double slowest = 0;
    for (std::size_t i = 0; i < d.stores.size(); ++i) {
      const auto t0 = Clock::now();
      auto ran = d.stores[i].sync_run(d.place, account_key());
      const double s = since(t0);
      must(ran, "round");
      slowest = std::max(slowest, s);
      if (writer) (i == 0 ? *writer : *readers).push_back(s);
    }
    return slowest;
  };
  // The first turn after the stores opened loads each device's document.
  const double first = one_turn(nullptr, nullptr);
  std::vector<double> writer, readers;
  auto percentile = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  };
  std::vector<double> all;
  double typical = 0;
  for (auto _ : st) {
    for (int t = 0; t < kTurns; ++t) one_turn(&writer, &readers);
    all = writer;
    all.insert(all.end(), readers.begin(), readers.end());
    typical = percentile(all, 0.9);
    st.SetIterationTime(typical);
  }
  st.counters["writer_p90_ms"] = percentile(writer, 0.9) * 1e3;
  st.counters["reader_p90_ms"] = percentile(readers, 0.9) * 1e3;
  st.counters["median_ms"] = percentile(all, 0.5) * 1e3;
  // A round that compacts the stored document (every 33rd row) and the
  // first round after opening the store, which loads the document.
  st.counters["max_ms"] = percentile(all, 1.0) * 1e3;
  st.counters["first_ms"] = first * 1e3;
  // The three devices keep their documents loaded between rounds.
  st.counters["resident_mb"] = resident_mb();
  st.counters["ratio"] = typical / 0.150;
  st.counters["goal"] = 1;
}
BENCHMARK(SmallRound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
