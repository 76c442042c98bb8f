// Saving and purging on the ten-year database.
//
// SaveAgainstOldBase: an editor saves a page of about 1 MB that it loaded
// ten edits ago (another window ticked ten tasks meanwhile), so the save
// merges; timed in turns with saving the same text against the current
// revision, a plain write. Goal: at most 3x.
//
// PurgeOverRemove: deleting for good 1,000 tasks removed over a year, in
// one purge, against removing them one by one. Goal: at most 2x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ten_years.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

constexpr int kLines = 19'000;  // about 990 KB of task lines
constexpr int kOtherEdits = 10;

std::string line(int i, bool done, const char* tail = "") {
  char buf[96];
  std::snprintf(buf, sizeof buf, "- [%c] Task number %05d with a few words to read%s\n", done ? 'x' : ' ', i, tail);
  return buf;
}

// The page with the given lines ticked and line 5 retitled when `edited`.
std::string page(const std::vector<int>& ticked, bool edited) {
  std::string out = "# A long day\n\n";
  out.reserve(kLines * 52 + 64);
  for (int i = 0; i < kLines; ++i) {
    bool done = false;
    for (int t : ticked) done = done || t == i;
    out += line(i, done, edited && i == 5 ? " today" : "");
  }
  return out;
}

std::int64_t saved(store::Store& s, const std::string& date, std::int64_t base, const std::string& text) {
  auto day = s.save(date, base, text);
  if (!day) std::abort();
  return day->rev;
}

void SaveAgainstOldBase(benchmark::State& st) {
  TempDir dir;
  const auto path = bench_data::ten_years_copy(dir.path());
  testing_support::EnvScope quiet("CORVANE_DB", path.string());
  auto s = corvane::sync::open_store(path);
  if (!s) std::abort();
  const std::string base = page({}, false), mine = page({}, true);
  std::vector<int> ticked;
  for (int k = 0; k < kOtherEdits; ++k) ticked.push_back(kLines - 1 - 100 * k);
  const std::string stored = page(ticked, false);
  Clock::duration merging{}, plain{};
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const std::string day = "2030-01-" + std::to_string(10 + n), other = "2030-02-" + std::to_string(10 + n);
    ++n;
    const std::int64_t loaded = saved(*s, day, 0, base);
    std::int64_t rev = loaded;
    std::vector<int> so_far;
    for (int k = 0; k < kOtherEdits; ++k) {
      so_far.push_back(ticked[static_cast<std::size_t>(k)]);
      rev = saved(*s, day, rev, page(so_far, false));
    }
    const std::int64_t current = saved(*s, other, 0, stored);
    st.ResumeTiming();
    auto t0 = Clock::now();
    auto merged = s->save(day, loaded, mine);
    auto t1 = Clock::now();
    // Both sides' changes kept: the editor's text became a revision of its own.
    if (!merged || merged->base_rev == merged->rev) std::abort();
    saved(*s, other, current, mine);
    plain += Clock::now() - t1;
    merging += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(merging.count()) / static_cast<double>(plain.count());
  st.counters["goal"] = 3;
}
BENCHMARK(SaveAgainstOldBase)->Unit(benchmark::kMillisecond)->Iterations(5);

void PurgeOverRemove(benchmark::State& st) {
  Clock::duration purging{}, removing{};
  for (auto _ : st) {
    st.PauseTiming();
    TempDir dir;
    const auto path = bench_data::ten_years_copy(dir.path());
    testing_support::EnvScope quiet("CORVANE_DB", path.string());
    auto s = corvane::sync::open_store(path);
    if (!s) std::abort();
    int removed = 0;
    for (int pass = 0; pass < 3 && removed < 1000; ++pass) {
      for (int d = 0; d < 365 && removed < 1000; ++d) {
        // 2025-01-01 plus d days; the generated days end on 28 December.
        static constexpr int kMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int m = 0, left = d;
        while (left >= kMonth[m]) left -= kMonth[m++];
        if (m == 11 && left + 1 > 28) continue;
        char ymd[32];
        std::snprintf(ymd, sizeof ymd, "2025-%02d-%02d", m + 1, left + 1);
        auto view = s->day(ymd);
        if (!view) std::abort();
        if (view->tasks.empty()) continue;
        const std::string text = view->tasks.front().text;
        st.ResumeTiming();
        auto t0 = Clock::now();
        auto id = s->remove_task(ymd, 0, text);
        removing += Clock::now() - t0;
        st.PauseTiming();
        if (!id) std::abort();
        ++removed;
      }
    }
    st.ResumeTiming();
    auto t0 = Clock::now();
    auto purged = s->purge_removed(std::nullopt);
    purging += Clock::now() - t0;
    if (!purged || purged->deleted < removed) std::abort();
    st.counters["tasks"] = removed;
  }
  st.counters["ratio"] = static_cast<double>(purging.count()) / static_cast<double>(removing.count());
  st.counters["goal"] = 2;
}
BENCHMARK(PurgeOverRemove)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
