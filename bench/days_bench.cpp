// Reading and saving days, each against one md::scan of the same page, the
// least any reader of a page pays. Goals: the day view of a day with 500
// tasks at most 3 scans; saving a 1 MB page after a one-line change at most
// 10 scans (new revision, kept copy, mirror of every task line, thinning).
#include <benchmark/benchmark.h>

#include <chrono>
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

// The day view of 500 tasks against a scan of the same page, timed in
// turns. Argument 0: bare task rows; 1: every row with a note, a link and
// a place, as a day planned in detail has them.
void DayView500(benchmark::State& st) {
  TempStore s;
  const std::string p = page(500);
  save(s, p);
  if (st.range(0) == 1) {
    const auto r = s.db().run(
        "UPDATE task SET note = 'Bring the papers from the drawer.\n\n- ask about the **fee**\n- keep the receipt', "
        "link = 'https://example.com/booking/' || id, "
        "place = '{\"name\":\"City Library\",\"address\":\"12 Market Street, Springfield\",\"lat\":50.06,"
        "\"lon\":19.94,\"url\":\"\"}'");
    if (!r) std::abort();
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration in_view{}, in_scan{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto d = s->day(kDate);
    auto t1 = Clock::now();
    if (!d || d->tasks.size() != 500 || (st.range(0) == 1 && !d->tasks[0].place)) std::abort();
    benchmark::DoNotOptimize(d);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(md::scan(p));
    in_scan += Clock::now() - t2;
    in_view += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(in_view.count()) / static_cast<double>(in_scan.count());
  st.counters["goal"] = 3.0;
}
BENCHMARK(DayView500)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
