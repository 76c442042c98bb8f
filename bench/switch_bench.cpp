// Moving the sync of ten years to another folder.
//
// TenYears: `Store::sync_switch` of the shared ten-year plan (3,650 days,
// about 50,000 tasks), synced at one folder, to a new empty folder; timed
// in turns with the work a switch cannot do without: loading the shared
// document, packing it as a full snapshot and one `put` and `get` of each
// packed file at an empty folder (packed in a transaction that is rolled
// back, so every turn starts alike). Goal: the switch at most 1.3 times
// that ("ratio").
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "bench/ten_years.h"
#include "core/store/store.h"
#include "core/sync/state/doc.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/state/kv.h"
#include "core/sync/round/own_files.h"
#include "core/sync/round/round.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace sync = corvane::sync;
namespace doc = corvane::sync::doc;
using Clock = std::chrono::steady_clock;
using AccountKey = std::array<std::uint8_t, 32>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "switch_bench: %s\n", what.c_str());
  std::abort();
}

void check(const store::Status& s, const char* what) {
  if (!s) fail(std::string(what) + ": " + s.error().text());
}

AccountKey account_key() {
  AccountKey k{};
  std::iota(k.begin(), k.end(), std::uint8_t{1});
  return k;
}

// Loads the document, packs it as a snapshot, writes and reads back every
// file at `folder`; the packing is rolled back.
void yardstick(store::Connection& db, const std::filesystem::path& folder) {
  sync::Folder place(folder);
  const auto keys = sync::crypt::derive_keys(account_key());
  check(db.begin_immediate(), "begin");
  auto document = doc::load(db);
  if (!document) fail(document.error().text());
  check(sync::pack(db, keys, *document, true), "pack");
  auto device = sync::state::kv_get(db, "device");
  if (!device || !*device) fail("no device");
  auto q = db.prepare("SELECT n, bytes FROM sync_out ORDER BY n");
  if (!q) fail(q.error().text());
  std::size_t seen = 0;
  for (;;) {
    auto row = q->step();
    if (!row) fail(row.error().text());
    if (!*row) break;
    const std::string name = sync::file_name(**device, q->int64(0));
    const sync::Bytes bytes = q->blob(1);
    check(place.put(name, bytes), "put");
    auto back = place.get(name);
    if (!back || !*back) fail("get");
    seen += (*back)->size();
  }
  q->reset();
  db.rollback_quietly();
  benchmark::DoNotOptimize(seen);
}

void TenYears(benchmark::State& st) {
  testing_support::TempDir dir;
  const auto path = bench_data::ten_years_copy(dir.path());
  auto opened = testing_support::open_quiet(path);
  if (!opened) fail(opened.error().text());
  store::Store s = std::move(*opened);
  sync::set_pauses_for_testing(false);
  {
    const auto first = dir.path() / "first";
    std::filesystem::create_directories(first);
    sync::Folder place(first);
    check(s.sync_on(place, "folder", first.string(), "Laptop", account_key(), true), "on");
    auto round = s.sync_run(place, account_key());
    if (!round) fail(round.error().text());
  }
  Clock::duration subject{}, measure{};
  int turn = 0;
  for (auto _ : st) {
    const auto to = dir.path() / ("to" + std::to_string(turn));
    const auto empty = dir.path() / ("empty" + std::to_string(turn++));
    std::filesystem::create_directories(to);
    std::filesystem::create_directories(empty);
    sync::Folder target(to);
    const auto t0 = Clock::now();
    check(s.sync_switch(target, "folder", to.string(), account_key()), "switch");
    const auto t1 = Clock::now();
    yardstick(s.db(), empty);
    const auto t2 = Clock::now();
    subject += t1 - t0;
    measure += t2 - t1;
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  st.counters["ratio"] = std::chrono::duration<double>(subject) / std::chrono::duration<double>(measure);
  st.counters["goal"] = 1.3;
}
BENCHMARK(TenYears)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
