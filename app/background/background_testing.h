// Shared pieces of the background's tests: a recording surface, a store
// behind a Db, and the sync requests traced.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/background/background.h"
#include "app/background/fake_clock.h"
#include "app/sync/thread_plan.h"
#include "app/sync/view.h"
#include "app/testing/commands.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/testing/store_fixture.h"

namespace app::background::testing {

// The base's post is kept, which runs the job at once on the calling thread, so a refresh has left
// its records by the time refresh_on_main returns.
struct RecordingSurface : Surface {
  void reload_widgets() override { note("widgets"); }
  bool has_tray() override { return tray; }
  void set_tray_title(const std::string& title) override {
    std::lock_guard lock(mutex);
    titles.push_back(title);
  }
  void sync_notifications() override { note("notifications"); }
  void note(const std::string& what) {
    std::lock_guard lock(mutex);
    did.push_back(what);
  }
  std::vector<std::string> done() {
    std::lock_guard lock(mutex);
    return did;
  }

  bool tray = true;
  std::mutex mutex;
  std::vector<std::string> did;
  std::vector<std::string> titles;
};

// Records every sync request by name while alive.
struct SyncTrace {
  // The plan and its trace are shared by the whole process, so both are put back at either end and
  // a request from one test cannot merge into the next.
  SyncTrace() {
    sync::reset_for_tests();
    sync::set_trace([this](std::string_view kind) {
      std::lock_guard lock(mutex);
      kinds.emplace_back(kind);
    });
  }
  ~SyncTrace() {
    // The trace captures this object, so it is taken out before the members go.
    sync::set_trace(nullptr);
    sync::reset_for_tests();
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return kinds;
  }
  std::mutex mutex;
  std::vector<std::string> kinds;
};

// A fresh store behind a Db, a recording shell and surface, and a fake
// clock at `wall_ms`.
struct Rig {
  explicit Rig(std::int64_t wall_ms) : clock(wall_ms), db(open(temp)) { notices().take_all(); }
  ~Rig() { notices().take_all(); }

  static Db open(testing_support::TempStore& temp) {
    // A failure is thrown because this runs in Rig's initialiser list, which has no result to
    // return it in.
    auto again = temp.open_again();
    if (!again) throw std::runtime_error(again.error().text());
    return Db(std::move(*again));
  }
  int count_events(const std::string& name) {
    std::lock_guard lock(shell.mutex);
    int n = 0;
    // The closing quote is part of the match, so "sync" does not count an event whose name merely
    // starts with it.
    for (const std::string& e : shell.events) n += e.find("\"event\":\"" + name + "\"") != std::string::npos;
    return n;
  }
  // Counts in the shell's record; what the surface did is read with surface.done().
  int count_did(const std::string& what) {
    std::lock_guard lock(shell.mutex);
    int n = 0;
    for (const std::string& d : shell.did) n += d == what;
    return n;
  }

  // Members are built in this order: the clock sets the store's time before the store opens, temp
  // exists before db opens it, and sync_app follows the db, shell, platform and state it is made
  // from.
  SyncTrace trace;
  FakeClock clock;
  testing_support::TempStore temp;
  Db db;
  app::testing::RecordingShell shell;
  app::testing::RecordingPlatform platform;
  RecordingSurface surface;
  AppState state;
  sync::SyncApp sync_app{db, shell, platform, state};
};

}  // namespace app::background::testing
