// Opening an up-to-date store and running one small write, against the same
// statements on a bare SQLite connection with the same settings. The store's
// extra work (schema version checks, the revision repair query, the capture
// savepoint) should cost at most 30% on top of the bare connection.
//
// Opening the ten-year database against opening an empty one: what opening
// does may not grow with the years kept, goal at most 1.5x.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/ten_years.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::TempDir;

// One migrated database file shared by both measurements, so the write
// fires the same triggers in both.
struct File {
  TempDir dir;
  std::filesystem::path path = dir / "corvane.sqlite";
  File() {
    if (!testing_support::open_quiet(path).ok()) std::abort();
  }
};

File& file() {
  static File f;
  return f;
}

std::int64_t counter = 0;

void store_round(const std::filesystem::path& path) {
  auto s = corvane::sync::open_store(path);
  if (!s) std::abort();
  auto r = s->write([&] {
    return s->db().run("INSERT OR REPLACE INTO setting(key, value) VALUES('bench', ?1)", std::to_string(++counter));
  });
  if (!r) std::abort();
}

void check(int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) std::abort();
}

void bare_round(const std::string& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr));
  check(sqlite3_busy_timeout(db, 5000));
  check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE", nullptr,
                     nullptr, nullptr));
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO setting(key, value) VALUES('bench', ?1)", -1, &stmt,
                           nullptr));
  std::string value = std::to_string(++counter);
  check(sqlite3_bind_text(stmt, 1, value.c_str(), -1, SQLITE_TRANSIENT));
  check(sqlite3_step(stmt));
  sqlite3_finalize(stmt);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  sqlite3_close_v2(db);
}

void StoreOpenAndWrite(benchmark::State& st) {
  const auto& path = file().path;
  testing_support::EnvScope quiet("CORVANE_DB", path.string());  // no change signal
  for (auto _ : st) store_round(path);
}
BENCHMARK(StoreOpenAndWrite)->Unit(benchmark::kMicrosecond);

void BareOpenAndWrite(benchmark::State& st) {
  const std::string path = file().path.string();
  for (auto _ : st) bare_round(path);
}
BENCHMARK(BareOpenAndWrite)->Unit(benchmark::kMicrosecond);

// Both rounds alternately, so that load on the machine falls on both alike;
// the counter "ratio" is the store's time over the bare connection's.
void StoreOverBare(benchmark::State& st) {
  const auto& path = file().path;
  const std::string bare_path = path.string();
  testing_support::EnvScope quiet("CORVANE_DB", path.string());
  using Clock = std::chrono::steady_clock;
  Clock::duration in_store{}, in_bare{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    store_round(path);
    auto t1 = Clock::now();
    bare_round(bare_path);
    in_bare += Clock::now() - t1;
    in_store += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(in_store.count()) / static_cast<double>(in_bare.count());
}
BENCHMARK(StoreOverBare)->Unit(benchmark::kMicrosecond);

void open_only(const std::filesystem::path& path) {
  auto s = corvane::sync::open_store(path);
  if (!s) std::abort();
  benchmark::DoNotOptimize(s);
}

void OpenTenYears(benchmark::State& st) {
  TempDir dir;
  const auto big = bench_data::ten_years_copy(dir.path());
  const auto& empty = file().path;
  testing_support::EnvScope quiet("CORVANE_DB", empty.string());
  using Clock = std::chrono::steady_clock;
  Clock::duration in_big{}, in_empty{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    open_only(big);
    auto t1 = Clock::now();
    open_only(empty);
    in_empty += Clock::now() - t1;
    in_big += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(in_big.count()) / static_cast<double>(in_empty.count());
  st.counters["goal"] = 1.5;
}
BENCHMARK(OpenTenYears)->Unit(benchmark::kMicrosecond);

}  // namespace
