/*
 * Assembles the sync thread from function objects over the app's store and its background.
 * app_thread first sets the app that rounds run against, then fills in the rearm and the loop,
 * whose hooks run a round, announce its result and let the store rest. The quitting flag is read
 * again at each hook that would start something on the background.
 */
#include "app/background/sync_thread.h"

#include "app/background/background.h"
#include "app/sync/thread_plan.h"
#include "app/sync/round.h"
#include "app/sync/thread.h"

namespace app::sync {

void announce_sync_status(SyncApp& app, background::Clock& clock, background::Stop& stop) {
  if (!clock.sleep_ms(50, stop)) return;
  (void)emit_sync_status(app);  // a view that cannot be built sends nothing
}

Thread app_thread(background::Background& background, SyncApp app, std::filesystem::path database) {
  RoundApp round;
  round.database = std::move(database);
  round.state = &app.state;
  // Once the app quits, nothing more is started from a round: the
  // background and its windows are going.
  round.after_taken_in = [&background, &state = app.state] {
    if (!state.quitting.load()) background.after_change();
  };
  set_round_app(round);
  Thread thread;
  thread.rearm = [app]() mutable -> std::optional<std::string> {
    auto view = rearm(app);
    // Only success or the error text goes on; the view is dropped.
    if (view) return std::nullopt;
    return view.error();
  };
  thread.loop = [&background, app] {
    Rounds rounds;
    rounds.round = [&state = app.state](Request kind) {
      return sync_round(round_app(), kind, [&state] { return round_should_stop(state); });
    };
    rounds.ran = [&background, app](const Outcome&) {
      if (app.state.quitting.load()) return;
      // On its own thread, so the 50 ms wait does not hold up the loop; Background::stop() cuts
      // that wait short.
      background.spawn([&background, app]() mutable {
        announce_sync_status(app, background.clock(), background.stop_signal());
      });
    };
    rounds.rest = [] {
      // Held until the store opened here is closed again. A store that does not open is passed
      // over.
      std::lock_guard lock(round_lock());
      if (auto opened = sync_store(round_app().database)) (*opened)->sync_rest();
    };
    sync_loop(rounds);
  };
  return thread;
}

}  // namespace app::sync
