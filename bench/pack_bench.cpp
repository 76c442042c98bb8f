// Packing and writing this device's changes against the bare work inside
// them. Goal: packing the changes of 1,000 edited tasks and uploading the
// file to a folder place within 3x of sealing the same frames and one put
// of the sealed bytes.
//
// Each iteration records 1,000 task edits (one change each) into the
// document, untimed. Then, alternately in the same loop so both see the
// same machine load, the yardstick seals the frames of those changes and
// puts them once, and the subject packs them (its transaction durable, as
// in a round) and uploads the queue. "ratio" is the subject's total time
// over the yardstick's, next to "goal".
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/sync/state/kv.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/own_files.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {

namespace sync = corvane::sync;
namespace doc = corvane::sync::doc;

constexpr int kTasks = 1000;
constexpr const char* kDev = "0123456789abcdef";

template <class Work>
double seconds(Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PackAndUpload(benchmark::State& state) {
  testing_support::TempStore s;
  testing_support::TempDir dir;
  sync::Folder place(dir.path());
  const auto keys = testing_support::sync_keys(1);
  if (!sync::state::kv_set(s.db(), "device", kDev)) std::abort();
  auto loaded = doc::load(s.db());
  if (!loaded) std::abort();
  doc::Doc& d = *loaded;
  double subject = 0, yardstick = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto since = doc::heads(d);
    for (int i = 0; i < kTasks; ++i) {
      const std::vector<sync::state::Reg> edit{
          testing_support::title_reg(i, "Task " + std::to_string(i) + " edited in round " + std::to_string(round),
                                     1000 + round)};
      auto recorded = doc::record(d, edit);
      if (!recorded || !*recorded) std::abort();
    }
    ++round;
    state.ResumeTiming();

    yardstick += seconds([&] {
      auto frames = doc::changes_since(d, since);
      if (!frames) std::abort();
      doc::Bytes joined;
      for (const auto& f : *frames) joined.insert(joined.end(), f.begin(), f.end());
      const std::string name = sync::file_name("fedcba9876543210", round);
      auto sealed = sync::crypt::seal(keys, name, joined);
      if (!sealed || !place.put(name, *sealed)) std::abort();
    });
    const double t = seconds([&] {
      if (!testing_support::pack_now(s.db(), keys, d, false)) std::abort();
      auto up = sync::upload(s.db(), place, keys, {});
      if (!up || up->conflict || up->written != 1) std::abort();
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 3;
}

BENCHMARK(BM_PackAndUpload)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
