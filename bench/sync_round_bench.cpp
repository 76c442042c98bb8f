// The app's sync round on a place with nothing new (three devices with 64
// files each, on tmpfs, today's backup already made, the key in an
// in-memory keyring), in turns with the sync engine's round alone over the
// bare folder carrier. What the app adds (the round lock, the status read,
// the backup check, the carrier and its stop checks, the key from the
// keyring) must stay small. Goal: at most 1.2 times.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>

#include "app/sync/keyring.h"
#include "app/sync/round.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/round.h"
#include "core/store/day.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
namespace sync = corvane::sync;

constexpr int kDevices = 3;
constexpr int kFiles = 64;
constexpr std::string_view kService = "bench";

std::array<std::uint8_t, 32> account_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), std::uint8_t{1});
  return k;
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "sync_round_bench: %s failed\n", what);
    std::abort();
  }
}

struct Setup {
  testing_support::EnvScope tmp{"TMPDIR", fs::is_directory("/dev/shm") ? std::optional<std::string>("/dev/shm")
                                                                         : std::nullopt};
  testing_support::TempDir dir;
  sync::Folder place{dir.path() / "place"};
  std::vector<store::Store> stores;
  std::shared_ptr<app::secrets::MemoryKeyring> keyring = std::make_shared<app::secrets::MemoryKeyring>();
  app::sync::RoundApp app;

  fs::path database(int d) { return dir.path() / ("device" + std::to_string(d) + ".sqlite"); }

  Setup() {
    sync::set_pauses_for_testing(false);
    fs::create_directories(place.root);
    for (int d = 0; d < kDevices; ++d) {
      auto s = testing_support::open_quiet(database(d));
      must(s.ok(), "open");
      must(s->sync_on(place, "folder", place.root.string(), "Device " + std::to_string(d), account_key(), d == 0)
               .ok(),
           "sync_on");
      stores.push_back(std::move(*s));
    }
    // Each device writes until it has its files at the place.
    for (int round = 0; round < kFiles; ++round)
      for (int d = 0; d < kDevices; ++d) {
        must(stores[d].add_task("2026-03-02", "Task " + std::to_string(d) + "." + std::to_string(round), {}).ok(),
             "add");
        must(stores[d].sync_run(place, account_key()).ok(), "round");
      }
    for (int settle = 0; settle < 6; ++settle)
      for (auto& s : stores) must(s.sync_run(place, account_key()).ok(), "settling round");

    app::secrets::use_keyring(keyring);
    const auto key = account_key();
    keyring->put(kService, "key", std::span<const std::uint8_t>(key.data(), key.size()));
    app.database = database(0);
    app.service = std::string(kService);
    app.after_taken_in = [] {};
    // Today's backup is made by the first round.
    must(app::sync::sync_round(app, app::sync::Request::Timer, [] { return false; }).kind ==
             app::sync::Outcome::Done,
         "first app round");
  }
};

template <class Work>
double seconds(Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AppRound(benchmark::State& state) {
  static Setup* setup = new Setup();
  double subject = 0, yardstick = 0;
  app::AppState app_state;
  const auto should_stop = [&app_state] { return app::sync::round_should_stop(app_state); };
  for (auto _ : state) {
    yardstick += seconds([&] {
      auto report = setup->stores[0].sync_run(setup->place, account_key());
      must(report.ok() && report->written == 0, "engine round");
    });
    const double t = seconds([&] {
      auto o = app::sync::sync_round(setup->app, app::sync::Request::Timer, should_stop);
      must(o.kind == app::sync::Outcome::Done && o.taken_in == 0, "app round");
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 1.2;
}

BENCHMARK(BM_AppRound)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
