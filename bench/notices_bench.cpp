// The notification schedule, the summaries and the export of days on ten
// years of use, each timed in turns with a yardstick in the same loop; the
// counter "ratio" is the subject's time over the yardstick's.
//  - Store::notifications against one Store::day of today: goal 5x; once
//    on a day whose next days are planned, once on the data's last day,
//    whose morning nudge for tomorrow tells the streak, and once more on
//    today with one task checked off or back on before each call.
//  - The weekly and all-time summaries against a bare read of the rows
//    they are made from (task rows, day pages, focus, stretches): goal 3x.
//  - Export of all 3,650 days (building the files and writing the folder)
//    against writing the same bytes to files with plain writes: goal 2x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "bench/ten_years.h"
#include "core/base/export.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/store/summaries.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kToday = "2025-06-10";

struct Data {
  testing_support::TzScope tz{"Europe/Warsaw"};
  testing_support::ClockScope clock{0};
  std::optional<store::Store> store;

  Data() {
    auto opened = testing_support::open_quiet(bench_data::ten_years());
    if (!opened) std::abort();
    store.emplace(std::move(*opened));
    auto at = store::resolve_time("07:30", kToday);
    if (!at) std::abort();
    clock.set(*at * 1000);
  }
};

Data& data() {
  static Data d;
  return d;
}

void report(benchmark::State& st, Clock::duration subject, Clock::duration yardstick, double goal) {
  st.counters["ratio"] = static_cast<double>(subject.count()) / static_cast<double>(yardstick.count());
  st.counters["goal"] = goal;
}

// `streak`: the morning nudge for tomorrow tells the planning streak, whose
// reckoning belongs to the game; it is also timed on its own ("streak_ms"),
// as the schedule reckons it after a change. Asked again with nothing
// changed, the schedule tells the streak it remembers.
void schedule_at(benchmark::State& st, const char* date, bool streak) {
  store::Store& s = *data().store;
  auto at = store::resolve_time("07:30", date);
  if (!at) std::abort();
  data().clock.set(*at * 1000);
  const std::string day_text = date;
  Clock::duration in_subject{}, in_day{}, in_streak{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto list = s.notifications();
    auto t1 = Clock::now();
    if (!list) std::abort();
    benchmark::DoNotOptimize(list);
    auto day = s.day(day_text);
    auto t2 = Clock::now();
    if (!day) std::abort();
    if (streak) {
      benchmark::DoNotOptimize(store::game_streak(s));
      in_streak += Clock::now() - t2;
    }
    in_day += t2 - t1;
    in_subject += t1 - t0;
  }
  report(st, in_subject, in_day, 5.0);
  if (streak) {
    const double n = static_cast<double>(std::max<std::int64_t>(st.iterations(), 1));
    st.counters["streak_ms"] = std::chrono::duration<double, std::milli>(in_streak).count() / n;
  }
  auto back = store::resolve_time("07:30", kToday);
  data().clock.set(*back * 1000);
}

void Notifications(benchmark::State& st) { schedule_at(st, kToday, false); }
BENCHMARK(Notifications)->Unit(benchmark::kMillisecond);

void NotificationsLastDay(benchmark::State& st) { schedule_at(st, "2025-12-28", true); }
BENCHMARK(NotificationsLastDay)->Unit(benchmark::kMillisecond);

// The schedule asked again after each change, on a copy of the file: a
// task of `date` is checked off or back on before each round, untimed. On
// the last day the morning nudge for tomorrow tells the streak, reckoned
// again after every change.
void schedule_after_change(benchmark::State& st, const char* date) {
  testing_support::TempDir dir;
  auto opened = testing_support::open_quiet(bench_data::ten_years_copy(dir.path()));
  if (!opened) std::abort();
  store::Store& s = *opened;
  auto at = store::resolve_time("07:30", date);
  if (!at) std::abort();
  data().clock.set(*at * 1000);
  if (!s.notifications()) std::abort();
  Clock::duration in_subject{}, in_day{};
  for (auto _ : st) {
    auto page = s.day(date);
    if (!page || page->tasks.empty()) std::abort();
    if (!s.set_done(date, 0, page->tasks[0].text, !page->tasks[0].done)) std::abort();
    auto t0 = Clock::now();
    auto list = s.notifications();
    auto t1 = Clock::now();
    if (!list) std::abort();
    benchmark::DoNotOptimize(list);
    auto day = s.day(date);
    in_day += Clock::now() - t1;
    if (!day) std::abort();
    in_subject += t1 - t0;
  }
  report(st, in_subject, in_day, 5.0);
}

void NotificationsAfterChange(benchmark::State& st) { schedule_after_change(st, kToday); }
BENCHMARK(NotificationsAfterChange)->Unit(benchmark::kMillisecond);

void NotificationsLastDayAfterChange(benchmark::State& st) { schedule_after_change(st, "2025-12-28"); }
BENCHMARK(NotificationsLastDayAfterChange)->Unit(benchmark::kMillisecond);

std::int64_t bare_rows(store::Connection& db) {
  std::int64_t sum = 0;
  for (const char* sql : {"SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task WHERE removed_at IS NULL",
                          "SELECT date, length(body), 0, 0 FROM day", "SELECT started, ends, 0, 0 FROM focus",
                          "SELECT started, ended, task_id, 0 FROM track"}) {
    auto q = db.prepare(sql);
    if (!q) std::abort();
    while (*q->step()) sum += q->text(0).size() + q->int64(1) + q->int64(2) + q->int64(3);
  }
  return sum;
}

void Summaries(benchmark::State& st) {
  store::Store& s = *data().store;
  Clock::duration in_subject{}, in_bare{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto week = s.weekly("");
    auto all = s.all_time();
    auto t1 = Clock::now();
    if (!week || !all) std::abort();
    benchmark::DoNotOptimize(bare_rows(s.db()));
    in_bare += Clock::now() - t1;
    in_subject += t1 - t0;
  }
  report(st, in_subject, in_bare, 3.0);
}
BENCHMARK(Summaries)->Unit(benchmark::kMillisecond);

void plain_write(const std::filesystem::path& dir, const std::vector<export_::File>& files) {
  std::filesystem::create_directory(dir);
  for (const auto& f : files) {
    std::ofstream out(dir / f.name, std::ios::binary);
    out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    if (!out) std::abort();
  }
}

// Also told: where the subject's time goes ("build_ms", the store's files;
// "write_ms", the folder written and flushed) and "plain_ms", the
// yardstick, each a mean per round. Before the rounds, the files are
// checked once against the export value built whole and dumped, the way
// the export was made before it wrote its text itself.
void ExportTenYears(benchmark::State& st) {
  store::Store& s = *data().store;
  testing_support::TempDir dir;
  {
    auto built = s.export_files("2016-01-01", "2025-12-31");
    auto whole = s.export_all("2016-01-01", "2025-12-31");
    if (!built || !whole ||
        built->back().bytes != whole->dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) {
      std::fprintf(stderr, "notices_bench: the export's text is not the value's\n");
      std::abort();
    }
  }
  Clock::duration in_build{}, in_write{}, in_plain{};
  std::size_t files = 0;
  int round = 0;
  for (auto _ : st) {
    ++round;
    auto t0 = Clock::now();
    auto built = s.export_files("2016-01-01", "2025-12-31");
    if (!built) std::abort();
    auto t1 = Clock::now();
    auto made = export_::write_folder(dir.path(), "Export " + std::to_string(round), *built);
    auto t2 = Clock::now();
    if (!made) std::abort();
    plain_write(dir.path() / ("plain " + std::to_string(round)), *built);
    in_plain += Clock::now() - t2;
    in_build += t1 - t0;
    in_write += t2 - t1;
    files = built->size();
    std::filesystem::remove_all(*made);
    std::filesystem::remove_all(dir.path() / ("plain " + std::to_string(round)));
  }
  auto mean_ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / std::max(round, 1);
  };
  st.counters["files"] = static_cast<double>(files);
  st.counters["build_ms"] = mean_ms(in_build);
  st.counters["write_ms"] = mean_ms(in_write);
  st.counters["plain_ms"] = mean_ms(in_plain);
  report(st, in_build + in_write, in_plain, 2.0);
}
BENCHMARK(ExportTenYears)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
