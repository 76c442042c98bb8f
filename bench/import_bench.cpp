// The first import of ten years of data when sync is turned on.
//
// TenYears: the import of the shared ten-year database (3,650 days, about
// 50,000 tasks, with a third kept version added to every day) in slices of
// 100 ms, each its own immediate transaction as the sync engine runs them
// (`import_slice`, which copies the write-ahead log back between slices),
// then the closing step; timed in turns with reading the same days (their
// views with tasks), kept versions and version texts through the store.
// Goals: the import at most 20x the reading ("ratio"), and no slice holding
// its transaction longer than 150 ms ("slice_ms", the longest seen).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ten_years.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/state/device.h"
#include "core/sync/join/import.h"
#include "core/sync/state/kv.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace state = corvane::sync::state;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "import_bench: %s\n", what.c_str());
  std::abort();
}

void check(const store::Status& s, const char* what) {
  if (!s) fail(std::string(what) + ": " + s.error().text());
}

// A copy of the ten years where every day has one more kept version: an
// early draft that lacked the page's first line.
store::Store prepared(const testing_support::TempDir& dir) {
  const auto path = bench_data::ten_years_copy(dir.path());
  auto opened = testing_support::open_quiet(path);
  if (!opened) fail(opened.error().text());
  check(opened->db().exec("INSERT INTO revision(date, rev, body, at)\n"
                          "SELECT date, 0, substr(body, instr(body, char(10)) + 1), date || ' 06:00:00' FROM revision r\n"
                          "WHERE rev = (SELECT min(rev) FROM revision o WHERE o.date = r.date)"),
        "third version");
  check(state::kv_set(opened->db(), "device", "00000000000000aa"), "device");
  return std::move(*opened);
}

std::vector<std::string> dates(store::Connection& db) {
  auto q = db.prepare("SELECT date FROM day ORDER BY date");
  if (!q) fail(q.error().text());
  auto out = q->texts();
  if (!out) fail(out.error().text());
  return *out;
}

// The import as the engine runs it, without the pauses between slices.
// Answers the longest slice.
Clock::duration import_all(store::Store& s) {
  store::Connection& db = s.db();
  Clock::duration longest{}, held{};
  for (;;) {
    auto done = state::import_slice(db, false, std::chrono::milliseconds(100), &held);
    if (!done) fail(done.error().text());
    longest = std::max(longest, held);
    if (*done) break;
  }
  check(db.begin_immediate(), "begin");
  check(state::ensure_imported(db, false), "finish");
  check(db.commit(), "commit");
  return longest;
}

// Every day, its kept versions and their texts, through the store.
void read_all(store::Store& s, const std::vector<std::string>& days) {
  std::size_t seen = 0;
  for (const std::string& date : days) {
    auto day = s.day(date);
    if (!day) fail(day.error().text());
    seen += day->tasks.size();
    auto revisions = s.revisions(date);
    if (!revisions) fail(revisions.error().text());
    for (const auto& r : *revisions) {
      auto text = s.revision(date, r.rev);
      if (!text) fail(text.error().text());
      seen += text->body.size();
    }
  }
  benchmark::DoNotOptimize(seen);
}

void TenYears(benchmark::State& st) {
  Clock::duration subject{}, yardstick{}, longest{};
  for (auto _ : st) {
    st.PauseTiming();
    testing_support::TempDir dir;
    store::Store s = prepared(dir);
    const std::vector<std::string> days = dates(s.db());
    st.ResumeTiming();
    const auto t0 = Clock::now();
    longest = std::max(longest, import_all(s));
    const auto t1 = Clock::now();
    read_all(s, days);
    const auto t2 = Clock::now();
    subject += t1 - t0;
    yardstick += t2 - t1;
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  st.counters["ratio"] = std::chrono::duration<double>(subject) / std::chrono::duration<double>(yardstick);
  st.counters["goal"] = 20;
  st.counters["slice_ms"] = std::chrono::duration<double, std::milli>(longest).count();
  st.counters["slice_goal_ms"] = 150;
}
BENCHMARK(TenYears)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
