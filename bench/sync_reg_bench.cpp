// The capture write of sync registers against the bare row write it ends
// in. Goal: 10,000 set_reg captures of changed values within 2x of 10,000
// bare INSERT OR REPLACE statements into sync_reg on the same connection.
//
// Subject and yardstick run alternately in the same loop, each inside one
// transaction, so both see the same machine load; the counter "ratio" is
// the subject's total time over the yardstick's, next to "goal".
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"

namespace {

namespace state = corvane::sync::state;

constexpr int kWrites = 10'000;

double seconds_of(store::Connection& db, const auto& work) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!db.begin_immediate()) std::abort();
  work();
  if (!db.commit()) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SetRegCapture(benchmark::State& bench) {
  testing_support::TempStore s;
  auto& db = s.db();
  if (!state::kv_set(db, "device", "0123456789abcdef")) std::abort();
  auto w = state::writer(db);
  if (!w) std::abort();
  std::vector<std::string> uids;
  for (int i = 0; i < kWrites; ++i) uids.push_back("task" + std::to_string(i));
  std::int64_t round = 0;
  double subject = 0, yardstick = 0;
  for (auto _ : bench) {
    ++round;
    const std::string note = "note of round " + std::to_string(round);
    const std::string val = "\"" + note + "\"";
    yardstick += seconds_of(db, [&] {
      for (const auto& uid : uids) {
        auto q = db.prepare(
            "INSERT OR REPLACE INTO sync_reg(kind, uid, field, ms, dev, val, out, home, under) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        q->bind_all("t", "bare" + uid, "note", round, w->device, val, std::int64_t{1}, nullptr, nullptr);
        if (!q->run()) std::abort();
      }
    });
    const double t = seconds_of(db, [&] {
      for (const auto& uid : uids)
        if (!state::set_reg(*w, false, round, "t", uid, "note", note, "")) std::abort();
    });
    subject += t;
    bench.SetIterationTime(t);
  }
  bench.counters["ratio"] = subject / yardstick;
  bench.counters["goal"] = 2.0;
}

BENCHMARK(BM_SetRegCapture)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
