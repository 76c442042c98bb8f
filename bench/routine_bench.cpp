// Routines over ten years of data.
//
// The calendar of 62 days with 50 routines that started ten years ago, with
// limits of times and repeats after finishing and ten years of hand-outs in
// their log, against the same calendar with the same routines started this
// month: what a routine costs may not grow with its age, goal at most 2x.
//
// Handing out one day with 50 routines against reading one day view
// (Store::day) of a day with as many tasks: goal at most 5x. Beside it,
// "pages" counts the database pages one hand-out writes and "early_rows"
// the change stamps its task rows leave for a later first sync. Those
// stamps are written by the change triggers of the sync schema (three a
// task: its reminder, its planned time, its routine), each into its own
// place of a table keyed by random uids; "without_stamps" is the same
// hand-out, timed in turns on a second copy whose stamping triggers were
// dropped, against the same yardstick: the part of the ratio that is not
// the stamps'.
//
// Each benchmark times its subject and its yardstick alternately and
// reports the counters "ratio" and "goal".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <sqlite3.h>

#include "bench/ten_years.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

constexpr int kRoutines = 50;
// Today in the benchmarks: the ten-year data end in late December 2025.
constexpr const char* kToday = "2025-12-10";
constexpr const char* kFrom = "2025-11-20";
constexpr const char* kTo = "2026-01-21";  // 62 days after kFrom

void need(bool ok) {
  if (!ok) std::abort();
}

// The five kinds of rule the routines take in turn, started on `start`.
std::string rule_json(int i, const std::string& start) {
  switch (i % 5) {
    case 0: return R"({"unit":"day","times":9000,"start":")" + start + R"("})";
    case 1: return R"({"unit":"week","weekdays":[1,3,5],"times":3000,"start":")" + start + R"("})";
    case 2: return R"({"unit":"month","month_days":[1,15,-1],"times":800,"start":")" + start + R"("})";
    case 3: return R"({"unit":"day","every":3,"after":true,"start":")" + start + R"("})";
    default: return R"({"unit":"day","every":2,"months":[1,3,5,7,9,11,12],"times":5000,"start":")" + start + R"("})";
  }
}

// A copy of the ten years with 50 routines started on `start`; with `log`,
// each has a record of every day it fell on up to yesterday, the way ten
// years of hand-outs leave it (their tasks purged since).
struct Planner {
  TempDir dir;
  std::filesystem::path path;
  Planner(const std::string& start, bool log) {
    path = bench_data::ten_years_copy(dir.path());
    auto s = testing_support::open_quiet(path);
    need(s.ok());
    need(s->write([&]() -> store::Status {
      for (int i = 0; i < kRoutines; ++i) {
        auto rule = routine::Rule::read(rule_json(i, start));
        need(rule.has_value());
        const std::string text = "Routine " + std::to_string(i);
        if (auto ok = s->db().run("INSERT INTO routine(text, rule, remind, minutes) VALUES(?1, ?2, '07:30', 15)",
                                  text, rule->dump());
            !ok)
          return ok;
        if (!log) continue;
        const std::int64_t id = s->db().last_insert_rowid();
        const auto last = routine::add_days(*routine::read_date(kToday), -1);
        // A repeat after finishing, finished on its day each time.
        routine::Rule walked = *rule;
        walked.after = false;
        for (const auto& day : walked.next(walked.start, 100'000)) {
          if (day > last) break;
          if (auto ok = s->db().run("INSERT INTO routine_log(routine_id, date) VALUES(?1, ?2)", id,
                                    routine::format_date(day));
              !ok)
            return ok;
        }
      }
      return {};
    }).ok());
  }
};

double seconds_of(const std::function<void()>& work) {
  const auto t0 = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void CalendarOfOldRoutines(benchmark::State& state) {
  testing_support::TzScope zone("Europe/Warsaw");
  testing_support::ClockScope clock(1'765'350'000'000);  // 2025-12-10, mid-morning
  need(store::today() == kToday);
  Planner old("2016-01-04", true), young("2025-12-01", false);
  testing_support::EnvScope quiet("CORVANE_DB", old.path.string());
  auto a = corvane::sync::open_store(old.path);
  auto b = corvane::sync::open_store(young.path);
  need(a.ok() && b.ok());
  double subject = 0, yardstick = 0;
  std::size_t cells = 0;
  for (auto _ : state) {
    yardstick += seconds_of([&] { need(b->calendar(kFrom, kTo).ok()); });
    const double t = seconds_of([&] {
      auto c = a->calendar(kFrom, kTo);
      need(c.ok());
      cells = c->size();
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 2.0;
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(CalendarOfOldRoutines)->UseManualTime()->Unit(benchmark::kMillisecond);

void HandOutOneDay(benchmark::State& state) {
  testing_support::TzScope zone("Europe/Warsaw");
  testing_support::ClockScope clock(1'765'350'000'000);
  Planner p("2025-12-01", false);
  testing_support::EnvScope quiet("CORVANE_DB", p.path.string());
  auto s = corvane::sync::open_store(p.path);
  need(s.ok());
  // Every routine falls on every day: daily rules without limits.
  auto daily = [](store::Store& on) {
    need(on.write([&]() -> store::Status {
      return on.db().run("UPDATE routine SET rule = ?1", R"({"unit":"day","every":1,"weekdays":[],"month_days":[],)"
                                                         R"("nth":[],"months":[],"start":"2025-12-01","until":null,)"
                                                         R"("times":null})");
    }).ok());
  };
  daily(*s);
  // The second copy, without the triggers that stamp sync_early.
  Planner q("2025-12-01", false);
  auto bare = corvane::sync::open_store(q.path);
  need(bare.ok());
  daily(*bare);
  need(bare->write([&]() -> store::Status {
    auto names = bare->db().prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                    "'sync\\_early\\_%' ESCAPE '\\'");
    if (!names) return names.error();
    auto all = names->texts();
    if (!all) return all.error();
    for (const std::string& name : *all)
      if (auto s = bare->db().exec("DROP TRIGGER " + store::quoted_identifier(name)); !s) return s;
    return {};
  }).ok());
  routine::Date day = *routine::read_date("2026-02-01");
  std::string read_back;
  double subject = 0, yardstick = 0, unstamped = 0;
  int turn = 0;
  // What a hand-out writes: database pages, and the rows the change
  // triggers leave in sync_early while sync is off.
  auto pages = [&] {
    int now = 0, high = 0;
    sqlite3_db_status(s->db().raw(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 0);
    return now;
  };
  auto early_rows = [&] { return s->db().query_int("SELECT count(*) FROM sync_early")->value_or(0); };
  const int pages_before = pages();
  const std::int64_t early_before = early_rows();
  for (auto _ : state) {
    const std::string date = routine::format_date(day);
    double t = 0;
    auto stamped = [&] { t = seconds_of([&] { need(s->hand_out(date, false, std::nullopt).ok()); }); };
    auto plain = [&] { unstamped += seconds_of([&] { need(bare->hand_out(date, false, std::nullopt).ok()); }); };
    if (++turn % 2) {
      stamped();
      plain();
    } else {
      plain();
      stamped();
    }
    yardstick += seconds_of([&] {
      auto view = s->day(date);
      need(view.ok() && view->tasks.size() == kRoutines);
    });
    subject += t;
    state.SetIterationTime(t);
    day = routine::add_days(day, 1);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 5.0;
  const double n = static_cast<double>(state.iterations());
  state.counters["pages"] = (pages() - pages_before) / n;
  state.counters["early_rows"] = static_cast<double>(early_rows() - early_before) / n;
  state.counters["without_stamps"] = unstamped / yardstick;
}
BENCHMARK(HandOutOneDay)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
