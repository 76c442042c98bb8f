// One change's whole refresh in the app's background on ten years of use,
// timed in turns with the same store reads made directly; the counter
// "ratio" is the refresh's time over the reads'. Goal 1.5x.
//
// Before each round one task of today is checked off or back on, through
// the app's own store and, on a second copy of the file, through the store
// the direct reads use; neither write is timed. RefreshAfterAnotherProgram
// makes that change through a second store on each copy instead, as the
// command-line tool or an assistant would.
//
// The refresh goes the real way: the signal is posted, the watcher thread
// wakes, and its steps run (the tray title's reads of today, focus and
// tracking; the ticker's live check; a sync request; the notification
// schedule with the live task ids). The iteration ends when the schedule
// was handed on. Beside the ratio, "refresh_ms" is one refresh's time,
// goal 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/background/background.h"
#include "bench/ten_years.h"
#include "core/base/notify.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kToday = "2025-06-10";

// The reads one refresh makes, whoever makes them.
void title_reads(store::Store& s) {
  benchmark::DoNotOptimize(s.day(store::today()));
  benchmark::DoNotOptimize(s.focus());
  benchmark::DoNotOptimize(s.tracking());
}
void schedule_reads(store::Store& s) {
  benchmark::DoNotOptimize(s.notifications());
  benchmark::DoNotOptimize(s.live_task_ids());
}

struct BenchShell : app::Shell {
  explicit BenchShell(app::Db& db) : db(db) {}
  void emit(std::string_view, std::string_view, std::string_view) override {}
  bool visible(std::string_view) override { return true; }
  void show(std::string_view) override {}
  void hide(std::string_view) override {}
  void open_settings(const std::optional<std::string>&) override {}
  void restart_ticker() override {}
  void refresh_tray_title() override {
    db.raw([](store::Store& s) {
      title_reads(s);
      return 0;
    });
  }
  void quit(int) override {}
  void cancel_quit() override {}
  app::Db& db;
};

struct BenchSurface : app::background::Surface {
  explicit BenchSurface(app::Db& db) : db(db) {}
  void sync_notifications() override {
    db.raw([](store::Store& s) {
      schedule_reads(s);
      return 0;
    });
    {
      std::lock_guard lock(mutex);
      ++handed;
    }
    cv.notify_all();
  }
  app::Db& db;
  std::mutex mutex;
  std::condition_variable cv;
  long handed = 0;
};

struct Data {
  testing_support::TempDir runtime;
  testing_support::TempDir app_copy;
  testing_support::TempDir direct_copy;
  std::optional<testing_support::EnvScope> env;
  testing_support::TzScope tz{"Europe/Warsaw"};
  testing_support::ClockScope clock{0};
  std::optional<store::Store> direct;
  std::optional<app::Db> db;
  // Other programs on the same two files.
  std::optional<store::Store> direct_other;
  std::optional<store::Store> app_other;

  Data() {
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    env.emplace("XDG_RUNTIME_DIR", runtime.path().string());
    const auto direct_file = bench_data::ten_years_copy(direct_copy.path());
    const auto app_file = bench_data::ten_years_copy(app_copy.path());
    auto a = testing_support::open_quiet(direct_file);
    auto b = testing_support::open_quiet(app_file);
    auto a2 = testing_support::open_quiet(direct_file);
    auto b2 = testing_support::open_quiet(app_file);
    if (!a || !b || !a2 || !b2) std::abort();
    direct.emplace(std::move(*a));
    db.emplace(std::move(*b));
    direct_other.emplace(std::move(*a2));
    app_other.emplace(std::move(*b2));
    auto at = store::resolve_time("07:30", kToday);
    if (!at) std::abort();
    clock.set(*at * 1000);
  }
};

Data& data() {
  static Data d;
  return d;
}

// Checks the first task of today off, or back on.
void change_one(store::Store& s) {
  auto day = s.day(kToday);
  if (!day || day->tasks.empty()) std::abort();
  const auto& first = day->tasks.front();
  if (!s.set_done(kToday, 0, first.text, !first.done)) std::abort();
}

void refresh_after(benchmark::State& st, bool another_program) {
  Data& d = data();
  BenchShell shell(*d.db);
  BenchSurface surface(*d.db);
  app::AppState app_state;
  app::background::Background background(shell, *d.db, surface, app_state);
  background.start_watcher(app::background::signal_source());
  // Until the watch is in place, a post may go unseen: post until one is.
  for (;;) {
    notify::post();
    std::unique_lock lock(surface.mutex);
    if (surface.cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return surface.handed > 0; })) break;
  }
  Clock::duration in_subject{}, in_reads{}, in_schedule{}, in_live{};
  for (auto _ : st) {
    long before = 0;
    {
      std::lock_guard lock(surface.mutex);
      before = surface.handed;
    }
    if (another_program) {
      change_one(*d.app_other);
      change_one(*d.direct_other);
    } else {
      d.db->raw([](store::Store& s) {
        change_one(s);
        return 0;
      });
      change_one(*d.direct);
    }
    auto t0 = Clock::now();
    notify::post();
    {
      std::unique_lock lock(surface.mutex);
      surface.cv.wait(lock, [&] { return surface.handed > before; });
    }
    auto t1 = Clock::now();
    title_reads(*d.direct);
    auto ts = Clock::now();
    benchmark::DoNotOptimize(d.direct->notifications());
    auto tl = Clock::now();
    benchmark::DoNotOptimize(d.direct->live_task_ids());
    auto t2 = Clock::now();
    in_subject += t1 - t0;
    in_reads += t2 - t1;
    in_schedule += tl - ts;
    in_live += t2 - tl;
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  background.stop();
  st.counters["ratio"] = static_cast<double>(in_subject.count()) / static_cast<double>(in_reads.count());
  st.counters["goal"] = 1.5;
  // The whole refresh of one change in milliseconds, against its goal.
  st.counters["refresh_ms"] = std::chrono::duration<double, std::milli>(in_subject).count() /
                              static_cast<double>(std::max<std::int64_t>(st.iterations(), 1));
  st.counters["goal_ms"] = 10;
  // Its two largest reads, made directly, so that a slow refresh shows where
  // its time goes: the notification schedule and the open tasks' ids.
  const double n = static_cast<double>(std::max<std::int64_t>(st.iterations(), 1));
  st.counters["schedule_ms"] = std::chrono::duration<double, std::milli>(in_schedule).count() / n;
  st.counters["live_ids_ms"] = std::chrono::duration<double, std::milli>(in_live).count() / n;
}

void Refresh(benchmark::State& st) { refresh_after(st, false); }
BENCHMARK(Refresh)->UseManualTime()->Unit(benchmark::kMillisecond);

void RefreshAfterAnotherProgram(benchmark::State& st) { refresh_after(st, true); }
BENCHMARK(RefreshAfterAnotherProgram)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
