// Label scanning of 1 MB of text. Goal: a hostile page packed with labels in
// one long word ("(#a)(#a)...") scans within 20x of prose of the same size;
// the word check around each "#" must not read the whole word again.
//
// And the label list of the ten-year database (Store::labels, what
// `corvane labels`, MCP list_labels and every export read) against one
// Store::day of a day in it, in the same run: "ratio" is the list's time
// over the day's, goal at most 3; once as asked again and again, once
// right after a change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "bench/ten_years.h"
#include "core/rules/labels.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string repeated(const std::string& chunk) {
  std::string out;
  out.reserve(kSize + chunk.size());
  while (out.size() < kSize) out += chunk;
  return out;
}

void scan(benchmark::State& state, const std::string& page) {
  const labels::Range whole{0, page.size()};
  for (auto _ : state) {
    auto spots = labels::spots_in(page, std::span<const labels::Range>(&whole, 1));
    benchmark::DoNotOptimize(spots);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_SpotsInProse(benchmark::State& state) {
  static const std::string page =
      repeated("Call the bank about the card #money, then buy milk (#home) and bread. ");
  scan(state, page);
}
BENCHMARK(BM_SpotsInProse)->Unit(benchmark::kMillisecond);

void BM_SpotsInOneLongWord(benchmark::State& state) {
  static const std::string page = repeated("(#a)");
  scan(state, page);
}
BENCHMARK(BM_SpotsInOneLongWord)->Unit(benchmark::kMillisecond);

void LabelListTenYears(benchmark::State& st) {
  using Clock = std::chrono::steady_clock;
  testing_support::TzScope tz{"UTC"};
  auto opened = testing_support::open_quiet(bench_data::ten_years());
  if (!opened) std::abort();
  store::Store& s = *opened;
  Clock::duration in_list{}, in_day{};
  std::size_t count = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto list = s.labels();
    const auto t1 = Clock::now();
    if (!list) std::abort();
    count = list->size();
    benchmark::DoNotOptimize(list);
    auto day = s.day("2025-12-01");
    in_day += Clock::now() - t1;
    if (!day) std::abort();
    in_list += t1 - t0;
  }
  st.counters["labels"] = static_cast<double>(count);
  st.counters["ratio"] = static_cast<double>(in_list.count()) / static_cast<double>(in_day.count());
  st.counters["goal"] = 3;
}
BENCHMARK(LabelListTenYears)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same list right after one change of one day (a labelled task added),
// as the main window asks it again after every change, against one
// Store::day in the same run: goal at most 3.
void LabelListAfterOneChange(benchmark::State& st) {
  using Clock = std::chrono::steady_clock;
  testing_support::TzScope tz{"UTC"};
  testing_support::TempDir tmp;
  auto opened = testing_support::open_quiet(bench_data::ten_years_copy(tmp.path()));
  if (!opened) std::abort();
  store::Store& s = *opened;
  Clock::duration in_list{}, in_day{};
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    if (!s.add_task("2025-12-20", "Call number " + std::to_string(++round) + " #errand", {})) std::abort();
    st.ResumeTiming();
    const auto t0 = Clock::now();
    auto list = s.labels();
    const auto t1 = Clock::now();
    if (!list) std::abort();
    benchmark::DoNotOptimize(list);
    auto day = s.day("2025-12-01");
    in_day += Clock::now() - t1;
    if (!day) std::abort();
    in_list += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(in_list.count()) / static_cast<double>(in_day.count());
  st.counters["goal"] = 3;
}
BENCHMARK(LabelListAfterOneChange)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
