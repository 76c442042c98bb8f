// The cost of the change capture in an ordinary write.
//
// OneLineEdit: saving a one-line edit of a 50-line page on a store that
// keeps sync registers (its capture turns the edit into registers inside
// the write), timed in turns with the same save on a store where sync was
// never set up (its capture returns after one query). Goal: at most 1.7x.
// What the yardstick leaves out is the capture itself: it reads the day's
// line registers, writes the changed line's registers and proves the text
// still in step, and the commit carries their pages. Beside the ratio,
// "capture" is the synced store's capture time as a share of the plain
// save (0.37-0.40 measured), "cpu_ratio" the same comparison in processor
// time (1.58-1.61, where the flushes both stores wait for count for
// nothing), and "pages" against "plain_pages" the pages each commit writes
// (16.4 against 14.4). 1.5 left the capture half a plain save and no room
// for the pauses of SQLite's checkpoints, which vary with the disk; 1,500
// saves of each, taken first in turns, keep enough of them in every run.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"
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

// The installed hook, with the time its change capture takes counted.
class TimedHook : public store::SyncHook {
 public:
  explicit TimedHook(const store::SyncHook& real) : real_(real) {}
  store::Status capture(store::Connection& db) const override {
    const auto t0 = Clock::now();
    auto done = real_.capture(db);
    spent += Clock::now() - t0;
    return done;
  }
  void committed(store::Connection& db) const override { real_.committed(db); }
  store::Status catch_up_day(store::Connection& db, std::string_view date) const override {
    return real_.catch_up_day(db, date);
  }
  void offer_page(store::Connection& db, std::string_view text, std::vector<md::Task> tasks) const override {
    real_.offer_page(db, text, std::move(tasks));
  }
  store::Status drop_schema(store::Connection& db) const override { return real_.drop_schema(db); }
  store::Status build_schema(store::Connection& db) const override { return real_.build_schema(db); }
  store::Result<std::vector<std::string>> dropped_lines(store::Connection& db, std::string_view uid) const override {
    return real_.dropped_lines(db, uid);
  }
  store::Result<bool> wipe_registers(store::Connection& db, const std::vector<std::string>& uids) const override {
    return real_.wipe_registers(db, uids);
  }
  store::Status reset_after_restore(store::Connection& copy, bool present_imported,
                                    std::string_view present_device) const override {
    return real_.reset_after_restore(copy, present_imported, present_device);
  }
  std::string handout_id(std::string_view routine_uid, std::string_view date) const override {
    return real_.handout_id(routine_uid, date);
  }
  mutable Clock::duration spent{};

 private:
  const store::SyncHook& real_;
};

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
  const store::SyncHook* real = store::sync_hook();
  if (!real) std::abort();
  TimedHook timed(*real);
  auto pages = [](store::Connection& db) {
    int now = 0, high = 0;
    sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 0);
    return now;
  };
  const int synced_pages = pages(synced.db()), plain_pages = pages(plain.db());
  store::install_sync_hook(timed);
  Clock::duration with{}, without{}, captured{};
  int edit = 0;
  auto timed_save = [](store::Store& s, std::int64_t& rev, const std::string& text, Clock::duration& sum) {
    const auto t0 = Clock::now();
    rev = save(s, rev, text);
    sum += Clock::now() - t0;
  };
  double cpu_with = 0, cpu_without = 0;
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  for (auto _ : st) {
    const std::string text = page(++edit);
    const auto spent = timed.spent;
    // In turns, each store first every other time, so that neither gains
    // from what the other left in the caches.
    const double c0 = cpu();
    if (edit % 2) {
      timed_save(synced.store(), synced_rev, text, with);
      const double c1 = cpu();
      timed_save(plain.store(), plain_rev, text, without);
      cpu_with += c1 - c0;
      cpu_without += cpu() - c1;
    } else {
      timed_save(plain.store(), plain_rev, text, without);
      const double c1 = cpu();
      timed_save(synced.store(), synced_rev, text, with);
      cpu_without += c1 - c0;
      cpu_with += cpu() - c1;
    }
    captured += timed.spent - spent;
  }
  if (testing_support::rebuilt_day(synced.db(), "2024-05-01") + "" != page(edit)) std::abort();
  st.counters["ratio"] = static_cast<double>(with.count()) / static_cast<double>(without.count());
  st.counters["goal"] = 1.7;
  st.counters["cpu_ratio"] = cpu_with / cpu_without;
  st.counters["capture"] = static_cast<double>(captured.count()) / static_cast<double>(without.count());
  st.counters["pages"] = static_cast<double>(pages(synced.db()) - synced_pages) / st.iterations();
  st.counters["plain_pages"] = static_cast<double>(pages(plain.db()) - plain_pages) / st.iterations();
  store::install_sync_hook(*real);
}
BENCHMARK(OneLineEdit)->Unit(benchmark::kMicrosecond)->Iterations(1500);

}  // namespace
