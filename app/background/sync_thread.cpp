#include "app/background/sync_thread.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "app/background/background.h"
#include "app/sync/thread_plan.h"
#include "app/sync/round.h"
#include "app/sync/thread.h"

namespace app::sync {

void wait_for_stop() {
  Plan& p = plan();
  std::unique_lock lock(p.mutex);
  p.cv.wait(lock, [&] { return p.stop; });
}

void run_thread(const Thread& thread) {
  if (thread.rearm) {
    if (auto failure = thread.rearm()) std::fprintf(stderr, "sync: %s\n", failure->c_str());
  }
  plan();
  if (thread.loop) {
    thread.loop();
  } else {
    wait_for_stop();
  }
}

void network_changed(bool online) {
  const bool was = ONLINE.exchange(online);
  if (online && !was) request_sync(Request::Soon);
}

std::thread watch_network(void (*on_network)(void (*)(bool)), Thread thread) {
  if (on_network) on_network(network_changed);
  return std::thread([thread = std::move(thread)] { run_thread(thread); });
}

void announce_sync_status(SyncApp& app, background::Clock& clock, background::Stop& stop) {
  if (!clock.sleep_ms(50, stop)) return;
  (void)emit_sync_status(app);  // a view that cannot be built sends nothing
}

Thread app_thread(background::Background& background, SyncApp app, std::filesystem::path database) {
  install_plan_hooks();
  RoundApp round;
  round.database = std::move(database);
  // Once the app quits, nothing more is started from a round: the
  // background and its windows are going.
  round.after_taken_in = [&background] {
    if (!QUITTING.load()) background.after_change();
  };
  set_round_app(round);
  Thread thread;
  thread.rearm = [app]() mutable -> std::optional<std::string> {
    auto view = rearm(app);
    if (view) return std::nullopt;
    return view.error();
  };
  thread.loop = [&background, app] {
    Rounds rounds;
    rounds.round = [](Request kind) { return sync_round(round_app(), kind, round_should_stop); };
    rounds.ran = [&background, app](const Outcome&) {
      if (QUITTING.load()) return;
      background.spawn([&background, app]() mutable {
        announce_sync_status(app, background.clock(), background.stop_signal());
      });
    };
    sync_loop(rounds);
  };
  return thread;
}

void sign_in_worker(const SignInJob& job, const std::string& text,
                    const std::shared_ptr<Channel<SignInOutcome>>& channel) {
  // The channel closes however the job ends; a closed channel after a
  // send changes nothing, and without a send the waiting side hears that
  // signing in broke off.
  struct Closer {
    const std::shared_ptr<Channel<SignInOutcome>>& channel;
    ~Closer() { channel->close(); }
  } closer{channel};
  try {
    channel->send(job(text, kSignInLimit));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync: sign-in: %s\n", e.what());
  }
}

}  // namespace app::sync
