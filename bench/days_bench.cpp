// Reading and saving days, each against one md::scan of the same page, the
// least any reader of a page pays. Goals: the day view of a day with 500
// tasks at most 3 scans; saving a 1 MB page after a one-line change at most
// 10 scans (new revision, kept copy, mirror of every task line, thinning).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/md/md.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::TempStore;

constexpr const char* kDate = "2024-03-05";

// A day as people write them: a heading, tasks with labels, links and
// emphasis, some ticked, some nested, a note paragraph now and then.
std::string page(std::size_t tasks) {
  std::string p = "# Tuesday\n\nMorning notes with a [link](https://example.org) and *emphasis*.\n\n";
  for (std::size_t i = 0; i < tasks; ++i) {
    p += i % 10 == 9 ? "  - [x] " : i % 3 == 0 ? "- [x] " : "- [ ] ";
    p += "Task " + std::to_string(i) + " about **the plan** #work for `today`";
    if (i % 7 == 0) p += " https://example.com/" + std::to_string(i);
    p += "\n";
    if (i % 50 == 49) p += "\nA paragraph between the lists, to keep the parser honest.\n\n";
  }
  return p;
}

// A page of at least `bytes`, tasks all the way.
std::string page_of(std::size_t bytes) {
  std::size_t n = 100;
  std::string p = page(n);
  while (p.size() < bytes) p = page(n *= 2);
  while (p.size() > bytes) p.pop_back();
  return p.substr(0, p.rfind('\n') + 1);
}

void save(TempStore& s, const std::string& body) {
  auto r = s->write([&]() -> store::Status {
    auto stored = store::read_day(s.db(), kDate);
    if (!stored) return stored.error();
    return store::write_day_checked(s.db(), kDate, *stored, body);
  });
  if (!r) std::abort();
}

void Scan500(benchmark::State& st) {
  const std::string p = page(500);
  for (auto _ : st) benchmark::DoNotOptimize(md::scan(p));
}
BENCHMARK(Scan500)->Unit(benchmark::kMicrosecond);

void DayView500(benchmark::State& st) {
  TempStore s;
  save(s, page(500));
  for (auto _ : st) {
    auto d = s->day(kDate);
    if (!d || d->tasks.size() != 500) std::abort();
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(DayView500)->Unit(benchmark::kMicrosecond);

void Scan1MB(benchmark::State& st) {
  const std::string p = page_of(1'000'000);
  for (auto _ : st) benchmark::DoNotOptimize(md::scan(p));
}
BENCHMARK(Scan1MB)->Unit(benchmark::kMillisecond);

void Save1MB(benchmark::State& st) {
  TempStore s;
  const std::string base = page_of(1'000'000);
  const std::size_t at = base.find("Task 4000 ");
  if (at == std::string::npos) std::abort();
  save(s, base);
  // Alternates a typo in one task, as an editor's saves would.
  std::string typo = base;
  typo.replace(at, 9, "Tsak 4000");
  bool flip = false;
  for (auto _ : st) save(s, (flip = !flip) ? typo : base);
  st.counters["tasks"] = static_cast<double>(md::tasks(base).size());
}
BENCHMARK(Save1MB)->Unit(benchmark::kMillisecond);

}  // namespace
