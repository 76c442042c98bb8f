// Search, day lists and label rewrites over ten years of days, each against
// the bare work it cannot avoid, timed alternately in the same run:
// - find of a word no page holds, over all days, against reading every
//   page with one bare SELECT and a byte search of each: goal at most 3x;
// - unfinished and progress over a year against md::scan of the year's
//   pages: goal at most 2x each, for unfinished also after a change of
//   one page;
// - renaming a label written on 1,000 days against writing those 1,000
//   pages one by one through store::write_day: goal at most 1.5x.
// The counter "ratio" is the subject's time over the yardstick's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/ten_years.h"
#include "core/md/md.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

constexpr const char* kYearFrom = "2024-01-01";
constexpr const char* kYearTo = "2024-12-31";

template <class T>
T need(store::Result<T> r) {
  if (!r) std::abort();
  return std::move(*r);
}
void need(const store::Status& s) {
  if (!s) std::abort();
}

// One writable copy of the ten years, opened once for every benchmark.
struct Years {
  TempDir dir;
  std::filesystem::path path = bench_data::ten_years_copy(dir.path());
  testing_support::EnvScope quiet{"CORVANE_DB", path.string()};
  store::Store store = need(corvane::sync::open_store(path));
};

Years& years() {
  static Years y;
  return y;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(benchmark::State& st, Clock::duration subject, Clock::duration yardstick, double goal) {
  st.counters["ratio"] = seconds(subject) / seconds(yardstick);
  st.counters["goal"] = goal;
}

// Every page, read bare and searched byte for byte.
std::size_t bare_search(store::Connection& db, const std::string& word) {
  auto q = need(db.prepare("SELECT date, body FROM day"));
  std::size_t found = 0;
  while (need(q.step())) {
    const std::string body = q.text(1);
    if (body.find(word) != std::string::npos) ++found;
  }
  return found;
}

void FindRareWord(benchmark::State& st) {
  auto& s = years().store;
  Clock::duration in_find{}, in_bare{};
  for (auto _ : st) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(need(s.find("zanzibar", store::SearchOptions{})));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(bare_search(s.db(), "zanzibar"));
    in_bare += Clock::now() - t1;
    in_find += t1 - t0;
  }
  report(st, in_find, in_bare, 3);
}
BENCHMARK(FindRareWord)->Unit(benchmark::kMillisecond);

// The year's pages, each read once by md::scan.
std::size_t scan_year(store::Connection& db) {
  auto q = need(db.prepare("SELECT date, body FROM day WHERE date BETWEEN ?1 AND ?2"));
  q.bind(1, kYearFrom).bind(2, kYearTo);
  std::size_t tasks = 0;
  while (need(q.step())) tasks += md::scan(q.text(1)).tasks.size();
  return tasks;
}

template <class Subject>
void against_scans(benchmark::State& st, Subject subject) {
  auto& s = years().store;
  Clock::duration in_subject{}, in_scan{};
  for (auto _ : st) {
    const auto t0 = Clock::now();
    subject(s);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(scan_year(s.db()));
    in_scan += Clock::now() - t1;
    in_subject += t1 - t0;
  }
  report(st, in_subject, in_scan, 2);
}

// The first ask in a process reads every page of the year; later asks read
// again only the pages whose text changed. The counter "first" is the first
// ask's time over one reading of the year's pages, each timed once with the
// file's pages already in memory.
// The first ask of the process, timed once however often the benchmark
// itself is run.
double first_ask(store::Store& s) {
  benchmark::DoNotOptimize(scan_year(s.db()));
  benchmark::DoNotOptimize(need(s.db().query_int(
      "SELECT sum(length(note) + pos) FROM task WHERE date BETWEEN ?1 AND ?2", kYearFrom, kYearTo)));
  const auto t0 = Clock::now();
  benchmark::DoNotOptimize(scan_year(s.db()));
  const auto t1 = Clock::now();
  benchmark::DoNotOptimize(need(s.unfinished(kYearFrom, kYearTo)));
  const auto t2 = Clock::now();
  return seconds(t2 - t1) / seconds(t1 - t0);
}

// The list as it was read before, one statement of task rows a day, for
// checking the answer on the ten years.
std::vector<store::DayTasks> day_by_day(store::Connection& db, const std::string& from, const std::string& to) {
  auto q = need(db.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC"));
  q.bind(1, from).bind(2, to);
  std::vector<store::DayTasks> out;
  while (need(q.step())) {
    store::DayTasks day{q.text(0), {}};
    day.tasks = need(store::fill_some_tasks(db, day.date, md::tasks(q.text(1)), [](const md::Task& t) { return !t.done; }));
    out.push_back(std::move(day));
  }
  return out;
}

// Whether the list answers as before over all ten years and over the year,
// once read and once remembered.
bool same_as_before(store::Store& s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"0001-01-01", "9999-12-31"}, {kYearFrom, kYearTo}})
    for (int round = 0; round < 2; ++round) {
      const auto got = need(s.unfinished(from, to));
      const auto want = day_by_day(s.db(), from, to);
      if (got.size() != want.size()) return false;
      for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].date != want[i].date || got[i].tasks != want[i].tasks) return false;
    }
  return true;
}

void UnfinishedYear(benchmark::State& st) {
  static const double first = first_ask(years().store);
  static const bool same = same_as_before(years().store);
  if (!same) {
    st.SkipWithError("the list differs from the one read day by day");
    return;
  }
  against_scans(st, [](store::Store& s) { benchmark::DoNotOptimize(need(s.unfinished(kYearFrom, kYearTo))); });
  st.counters["first"] = first;
}
BENCHMARK(UnfinishedYear)->Unit(benchmark::kMillisecond);

// The same after one change of a page of the year, as the app asks again
// after every change: one page is written before each round, untimed.
void UnfinishedYearAfterChange(benchmark::State& st) {
  auto& s = years().store;
  const std::string date = "2024-06-14";
  const std::string was = need(store::read_day(s.db(), date)).body;
  int round = 0;
  Clock::duration in_subject{}, in_scan{};
  for (auto _ : st) {
    st.PauseTiming();
    need(s.write([&]() -> store::Status {
      auto stored = store::read_day(s.db(), date);
      if (!stored) return stored.error();
      const std::string body = was + "- [ ] Round " + std::to_string(++round) + "\n";
      return store::write_day(s.db(), date, *stored, body, false);
    }));
    st.ResumeTiming();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(need(s.unfinished(kYearFrom, kYearTo)));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(scan_year(s.db()));
    in_scan += Clock::now() - t1;
    in_subject += t1 - t0;
  }
  need(s.write([&]() -> store::Status {
    auto stored = store::read_day(s.db(), date);
    if (!stored) return stored.error();
    return store::write_day(s.db(), date, *stored, was, false);
  }));
  report(st, in_subject, in_scan, 2);
}
BENCHMARK(UnfinishedYearAfterChange)->Unit(benchmark::kMillisecond);

void ProgressYear(benchmark::State& st) {
  against_scans(st, [](store::Store& s) { benchmark::DoNotOptimize(need(s.progress(kYearFrom, kYearTo))); });
}
BENCHMARK(ProgressYear)->Unit(benchmark::kMillisecond);

// The first 1,000 days get the label "#bench-a" on their first task.
std::vector<std::string> labelled_days(store::Store& s) {
  std::vector<std::string> dates;
  auto q = need(s.db().prepare_once("SELECT date FROM day WHERE open + done > 0 ORDER BY date LIMIT 1000"));
  while (need(q.step())) dates.push_back(q.text(0));
  labels::Rewrite tag;
  tag.kind = labels::Rewrite::Kind::Tag;
  tag.name = tag.spelling = "bench-a";
  for (const auto& date : dates)
    need(s.write([&]() -> store::Status {
      if (auto r = labels::rewrite(s, date, 0, tag); !r) return r.error();
      return {};
    }));
  return dates;
}

// Writes each day's page with one label word changed, one write per day.
void write_days(store::Store& s, const std::vector<std::string>& dates, const std::string& from,
                const std::string& to) {
  for (const auto& date : dates)
    need(s.write([&]() -> store::Status {
      auto stored = store::read_day(s.db(), date);
      if (!stored) return stored.error();
      std::string body = stored->body;
      if (auto at = body.find(from); at != std::string::npos) body.replace(at, from.size(), to);
      return store::write_day(s.db(), date, *stored, body, false);
    }));
}

void RenameLabel(benchmark::State& st) {
  auto& s = years().store;
  static const std::vector<std::string> dates = labelled_days(s);
  Clock::duration in_rename{}, in_write{};
  for (auto _ : st) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(need(s.rename_label("bench-a", "bench-b")));
    const auto t1 = Clock::now();
    // Back to the old label through the bare writer, for the next round.
    write_days(s, dates, "#bench-b", "#bench-a");
    in_write += Clock::now() - t1;
    in_rename += t1 - t0;
  }
  report(st, in_rename, in_write, 1.5);
}
BENCHMARK(RenameLabel)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
