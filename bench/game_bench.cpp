// The game on ten years of use: the game's facts and the whole world view
// against one bare SELECT of the task rows they are computed from, and
// tracked time per label over a year against one bare SELECT of that year's
// stretches. Goal for each: at most 3x the bare SELECT.
//
// The shared ten-year database holds no tracked time or focus sessions;
// this benchmark adds two stretches and one focus session a day to its own
// copy. Subject and yardstick run in turns in one loop; the counter "ratio"
// is the subject's time over the yardstick's. The game after one change is
// held to the first way of reckoning it, kept beside the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "bench/ten_years.h"
#include "core/rules/game.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/store/day.h"
#include "core/store/local_time.h"
#include "core/testing/game_oracle.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Data {
  testing_support::TempDir dir;
  testing_support::TzScope tz{"Europe/Warsaw"};
  std::optional<store::Store> store;

  Data() {
    auto copy = bench_data::ten_years_copy(dir.path());
    auto opened = testing_support::open_quiet(copy);
    if (!opened) std::abort();
    store.emplace(std::move(*opened));
    // Two stretches of tracked time and a focus session of 25 minutes on
    // every day that has tasks, at 09:00 and 14:00 local time.
    auto s = store->db().exec(
        "INSERT INTO track(task_id, started, ended) "
        "SELECT min(id), unixepoch(date || ' 09:00', 'utc'), unixepoch(date || ' 09:40', 'utc') FROM task GROUP BY date;"
        "INSERT INTO track(task_id, started, ended) "
        "SELECT max(id), unixepoch(date || ' 14:00', 'utc'), unixepoch(date || ' 15:10', 'utc') FROM task GROUP BY date;"
        "INSERT INTO focus(text, started, ends, open, cap) "
        "SELECT 'Write', unixepoch(date || ' 10:00', 'utc'), unixepoch(date || ' 10:25', 'utc'), 0, "
        "unixepoch(date || ' 10:00', 'utc') + 86400 FROM day;");
    if (!s) std::abort();
  }
};

Data& data() {
  static Data d;
  return d;
}

// The yardstick: every live task row the game reads, each column read once.
std::int64_t bare_tasks(store::Connection& db) {
  auto q = db.prepare("SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task WHERE removed_at IS NULL");
  if (!q) std::abort();
  std::int64_t sum = 0;
  while (*q->step()) sum += q->text(0).size() + q->int64(1) + q->int64(2) + q->int64(3);
  return sum;
}

template <class F>
void against_tasks(benchmark::State& st, F&& subject) {
  store::Store& s = *data().store;
  Clock::duration in_subject{}, in_bare{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    subject(s);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(bare_tasks(s.db()));
    in_bare += Clock::now() - t1;
    in_subject += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(in_subject.count()) / static_cast<double>(in_bare.count());
  st.counters["goal"] = 3.0;
}

void GameEntries(benchmark::State& st) {
  against_tasks(st, [](store::Store& s) {
    auto e = store::game_entries(s);
    if (!e || e->size() < 40'000) std::abort();
    benchmark::DoNotOptimize(e);
  });
}
BENCHMARK(GameEntries)->Unit(benchmark::kMillisecond);

void WorldView(benchmark::State& st) {
  against_tasks(st, [](store::Store& s) {
    auto w = s.world();
    if (!w || w->steps == 0) std::abort();
    benchmark::DoNotOptimize(w);
  });
}
BENCHMARK(WorldView)->Unit(benchmark::kMillisecond);

// Every live task as a game entry, read from the task rows as the game
// first read them, before it had an index of its own.
std::vector<game::Entry> entries_from_the_rows(store::Store& s) {
  auto q = s.db().prepare("SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task NOT INDEXED "
                          "WHERE removed_at IS NULL");
  if (!q) std::abort();
  store::LocalTime local;
  std::vector<game::Entry> out;
  while (*q->step()) {
    auto date = game::parse_date(q->text(0));
    auto added = local.at(q->int64(1));
    if (!date || !added) continue;
    std::optional<game::Moment> done;
    if (auto at = q->opt_int64(2)) done = local.at(*at);
    out.push_back(game::Entry{*date, *added, done, q->int64(3) != 0});
  }
  return out;
}

// The game as the main window asks for it after every change: one task
// ticked off, then `Store::game`, against the first reckoning of the same
// answer (every entry read from the rows into one list, then the whole
// list played). Goal: at most 0.3 of it, the speed-up the command line's
// progress needs.
void GameAfterChange(benchmark::State& st) {
  store::Store& s = *data().store;
  auto first_reckoning = [&] {
    auto entries = entries_from_the_rows(s);
    auto finished = store::focus_minutes(s);
    if (!finished) std::abort();
    std::set<game::Date> cleared;
    auto q = s.db().prepare("SELECT date FROM day NOT INDEXED WHERE open = 0 AND done >= 3");
    if (!q) std::abort();
    while (*q->step())
      if (auto d = game::parse_date(q->text(0))) cleared.insert(*d);
    store::LocalTime local;
    std::vector<std::pair<game::Date, std::int64_t>> focus;
    for (const auto& [end, minutes] : *finished)
      if (auto at = local.at(end)) focus.emplace_back(at->date, minutes);
    return game_oracle::play(entries, cleared, focus, *local.at(store::now()), store::week_start(s));
  };
  Clock::duration in_subject{}, in_first{};
  bool done = false;
  for (auto _ : st) {
    st.PauseTiming();
    auto day = s.day("2025-12-01");
    if (!day || day->tasks.empty()) std::abort();
    if (!s.set_done("2025-12-01", 0, day->tasks[0].text, done = !done)) std::abort();
    st.ResumeTiming();
    auto t0 = Clock::now();
    auto g = s.game();
    auto t1 = Clock::now();
    if (!g || g->steps == 0) std::abort();
    benchmark::DoNotOptimize(g);
    auto old = first_reckoning();
    if (old.leaves != g->leaves) std::abort();
    in_first += Clock::now() - t1;
    in_subject += t1 - t0;
  }
  st.counters["ms"] = std::chrono::duration<double, std::milli>(in_subject).count() / static_cast<double>(st.iterations());
  st.counters["ratio"] = static_cast<double>(in_subject.count()) / static_cast<double>(in_first.count());
  st.counters["goal"] = 0.3;
}
BENCHMARK(GameAfterChange)->Unit(benchmark::kMillisecond);

// Tracked time per label over 2025 against reading the same stretches.
void TimePerLabelOverAYear(benchmark::State& st) {
  store::Store& s = *data().store;
  auto from = store::resolve_time("00:00", "2025-01-01");
  if (!from) std::abort();
  Clock::duration in_subject{}, in_bare{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto spent = s.time("2025-01-01", "2025-12-31");
    auto t1 = Clock::now();
    if (!spent || !*spent || (*spent)->seconds == 0) std::abort();
    benchmark::DoNotOptimize(spent);
    auto q = s.db().prepare(
        "SELECT t.started, coalesce(t.ended, ?1), coalesce(k.text, '') FROM track t LEFT JOIN task k ON k.id = t.task_id "
        "WHERE coalesce(t.ended, ?1) > ?2");
    if (!q) std::abort();
    q->bind_all(store::now(), *from);
    std::int64_t sum = 0;
    while (*q->step()) sum += q->int64(0) + q->int64(1) + q->text(2).size();
    benchmark::DoNotOptimize(sum);
    in_bare += Clock::now() - t1;
    in_subject += t1 - t0;
  }
  st.counters["ratio"] = static_cast<double>(in_subject.count()) / static_cast<double>(in_bare.count());
  st.counters["goal"] = 3.0;
}
BENCHMARK(TimePerLabelOverAYear)->Unit(benchmark::kMillisecond);

}  // namespace
