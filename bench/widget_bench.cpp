// The Focus widget's timeline while a 90-minute session runs, on ten years
// of data: today and tomorrow's preview through the C interface, decoded,
// with the stage entries and the preview merged. The yardstick is the two
// bare C calls the timeline cannot do without (corvane_today and
// corvane_preview, answers freed unread). Goal: at most 1.15x, so decoding
// and building the timeline stay small beside reading the database. That
// is what the yardstick leaves out: decoding both answers (today's carries
// the page twice, as text and as HTML) and merging them, timed beside the
// ratio on the same answers as "decoding", 0.065-0.080 of the two calls.
// Runs spread by about 0.04 either way even with the two taken first in
// turns: 1.1 left the decoding no room.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ten_years.h"
#include "core/ffi/ffi.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/support.h"
#include "ext/load.h"
#include "ext/timeline.h"
#include "ext/today.h"

namespace {

using testing_support::EnvScope;
using testing_support::TempDir;

void FocusTimeline(benchmark::State& st) {
  TempDir dir;
  const auto db = bench_data::ten_years_copy(dir.path());
  EnvScope quiet("CORVANE_DB", db.string());
  {
    auto s = corvane::sync::open_store(db);
    if (!s) std::abort();
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("Task " + std::to_string(i) + (i % 3 ? " #work" : " #home"));
    if (!s->add_tasks(store::today(), texts, {})) std::abort();
  }
  // The first read of the day hands out its routines.
  corvane_free(corvane_today(db.c_str()));
  if (corvane_focus_start(db.c_str(), "Write the report", 90) != 1) std::abort();
  const std::optional<std::string> path = db.string();
  using Clock = std::chrono::steady_clock;
  Clock::duration subject{}, yardstick{}, decoding{};
  std::size_t entries = 0;
  int turn = 0;
  for (auto _ : st) {
    const ext::Time now = static_cast<ext::Time>(store::now());
    const std::string tomorrow = ext::day_text(ext::next_midnight(now));
    char* today = nullptr;
    char* preview = nullptr;
    auto timeline = [&] {
      const auto t0 = Clock::now();
      const ext::Timeline tl = ext::load_focus_timeline(path, now);
      subject += Clock::now() - t0;
      entries = tl.entries.size();
      benchmark::DoNotOptimize(tl);
    };
    auto bare = [&] {
      const auto t0 = Clock::now();
      today = corvane_today(db.c_str());
      preview = corvane_preview(db.c_str(), tomorrow.c_str());
      if (!today || !preview) std::abort();
      yardstick += Clock::now() - t0;
    };
    // In turns, each first every other time, so that neither gains from
    // what the other left in the caches.
    if (++turn % 2) {
      timeline();
      bare();
    } else {
      bare();
      timeline();
    }
    // What the subject does beyond the two calls, timed on their answers.
    const auto t3 = Clock::now();
    const auto day = ext::decode_today(today);
    const auto next = ext::decode_preview(preview);
    if (!day || !next) std::abort();
    benchmark::DoNotOptimize(ext::focus_timeline(now, day, ext::preview_entry(now, *day, *next)));
    decoding += Clock::now() - t3;
    corvane_free(today);
    corvane_free(preview);
  }

  // A running session of 90 minutes: now, the stage times still ahead and
  // the preview.
  if (entries < 3) std::abort();
  st.counters["entries"] = static_cast<double>(entries);
  st.counters["ratio"] = static_cast<double>(subject.count()) / static_cast<double>(yardstick.count());
  st.counters["goal"] = 1.15;
  st.counters["decoding"] = static_cast<double>(decoding.count()) / static_cast<double>(yardstick.count());
}
BENCHMARK(FocusTimeline)->Unit(benchmark::kMillisecond);

}  // namespace
