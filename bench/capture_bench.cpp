// The cost of the change capture in an ordinary write.
//
// OneLineEdit: saving a one-line edit of a 50-line page on a store that
// keeps sync registers (its capture turns the edit into registers inside
// the write), timed in turns with the same save on a store where sync was
// never set up (its capture returns after one query). Goal: at most 1.5x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

using Clock = std::chrono::steady_clock;

// A page of 50 lines: a heading, tasks with notes and sub-tasks, plain
// text and blank lines; line 25 carries the edit number.
std::string page(int edit) {
  std::string out = "# Thursday\n\n";
  for (int i = 0; i < 14; ++i) {
    out += "- [" + std::string(i % 3 == 0 ? "x" : " ") + "] Task number " + std::to_string(i) + " #work\n";
    out += "  - [ ] Step " + std::to_string(i) + (i == 6 ? " edited " + std::to_string(edit) : "") + "\n";
    out += "  A note about task " + std::to_string(i) + "\n";
    if (i % 4 == 3) out += "\n";
  }
  out += "\nSome closing words.\n";
  return out;
}

std::int64_t save(store::Store& s, std::int64_t rev, const std::string& text) {
  auto day = s.save("2024-05-01", rev, text);
  if (!day) std::abort();
  return day->rev;
}

void OneLineEdit(benchmark::State& st) {
  testing_support::TempStore synced, plain;
  testing_support::start_sync(synced.db());
  std::int64_t synced_rev = save(synced.store(), 0, page(0));
  std::int64_t plain_rev = save(plain.store(), 0, page(0));
  Clock::duration with{}, without{};
  int edit = 0;
  for (auto _ : st) {
    const std::string text = page(++edit);
    auto t0 = Clock::now();
    synced_rev = save(synced.store(), synced_rev, text);
    auto t1 = Clock::now();
    plain_rev = save(plain.store(), plain_rev, text);
    auto t2 = Clock::now();
    with += t1 - t0;
    without += t2 - t1;
  }
  if (testing_support::rebuilt_day(synced.db(), "2024-05-01") + "" != page(edit)) std::abort();
  st.counters["ratio"] = static_cast<double>(with.count()) / static_cast<double>(without.count());
  st.counters["goal"] = 1.5;
}
BENCHMARK(OneLineEdit)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
