// A round with nothing new against one listing of the same place. Goal: a
// quiet round of one of three devices with 64 files each costs at most 30
// listings; it writes nothing to the place.
//
// Place and databases live on tmpfs (/dev/shm when it is there, else
// TMPDIR), so the ratio measures the engine, not a disk's flushes. Subject
// and yardstick run alternately in the same loop; "ratio" is the subject's
// total time over the yardstick's, next to "goal".
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <numeric>

#include "core/store/day.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/state/kv.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/round.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
namespace sync = corvane::sync;

constexpr int kDevices = 3;
constexpr int kFiles = 64;

std::array<std::uint8_t, 32> account_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), std::uint8_t{1});
  return k;
}

// The folder carrier that refuses to write: a quiet round must not put.
class NoPut final : public sync::Carrier {
 public:
  explicit NoPut(sync::Folder& inner) : inner_(inner) {}
  store::Result<std::vector<std::string>> list() override { return inner_.list(); }
  store::Result<std::optional<sync::Bytes>> get(std::string_view name) override { return inner_.get(name); }
  store::Status put(std::string_view, std::span<const std::uint8_t>) override { std::abort(); }
  store::Status remove(std::string_view name) override { return inner_.remove(name); }

 private:
  sync::Folder& inner_;
};

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "round_bench: %s failed\n", what);
    std::abort();
  }
}

std::string device_of(store::Store& s) {
  auto id = sync::state::kv_get(s.db(), "device");
  must(id.ok() && id->has_value(), "device id");
  return **id;
}

struct Setup {
  testing_support::EnvScope tmp{"TMPDIR", fs::is_directory("/dev/shm") ? std::optional<std::string>("/dev/shm")
                                                                         : std::nullopt};
  testing_support::TempDir dir;
  sync::Folder place{dir.path() / "place"};
  std::vector<store::Store> stores;

  // This device's files at the place.
  int files_of(int d) {
    auto names = place.list();
    must(names.ok(), "list");
    const std::string prefix = "devices/" + device_of(stores[d]) + "/";
    int n = 0;
    for (const auto& name : *names) n += name.rfind(prefix, 0) == 0;
    return n;
  }

  Setup() {
    sync::set_pauses_for_testing(false);
    fs::create_directories(place.root);
    for (int d = 0; d < kDevices; ++d) {
      auto s = testing_support::open_quiet(dir.path() / ("device" + std::to_string(d) + ".sqlite"));
      must(s.ok(), "open");
      must(s->sync_on(place, "folder", place.root.string(), "Device " + std::to_string(d), account_key(), d == 0)
               .ok(),
           "sync_on");
      must(s->sync_run(place, account_key()).ok(), "first round");
      stores.push_back(std::move(*s));
    }
    // A device that read nothing yet keeps every file at the place (old
    // files go only once all live devices have read the newer snapshot).
    for (auto& s : stores)
      must(s.db()
               .run("INSERT INTO sync_device(id, name, seen, pos, ack, snap) VALUES('eeeeeeeeeeeeeeee', 'Idle', ?1, 1, 0, 0)",
                    store::now())
               .ok(),
           "idle device");
    // Each device writes until it has 64 files at the place.
    for (int d = 0; d < kDevices; ++d)
      for (int n = 0; files_of(d) < kFiles && n < 2 * kFiles; ++n) {
        must(stores[d].add_task("2026-03-02", "Task " + std::to_string(d) + "." + std::to_string(n), {}).ok(), "add");
        must(stores[d].sync_run(place, account_key()).ok(), "round");
      }
    // Rounds until nobody has anything left to tell.
    for (int settle = 0; settle < 6; ++settle)
      for (auto& s : stores) must(s.sync_run(place, account_key()).ok(), "settling round");
    auto names = place.list();
    must(names.ok() && names->size() >= kDevices * kFiles, "listing");
  }
};

template <class Work>
double seconds(Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_QuietRound(benchmark::State& state) {
  static Setup setup;
  NoPut quiet(setup.place);
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += seconds([&] {
      auto names = setup.place.list();
      must(names.ok(), "list");
      benchmark::DoNotOptimize(names->data());
    });
    const double t = seconds([&] {
      auto report = setup.stores[0].sync_run(quiet, account_key());
      must(report.ok() && report->written == 0, "quiet round");
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 30;
}

BENCHMARK(BM_QuietRound)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
