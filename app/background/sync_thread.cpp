#include "app/background/sync_thread.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "app/background/sync_plan.h"
#include "app/json/sync_json.h"
#include "core/sync/status.h"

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

std::optional<std::string> emit_sync_status(Shell& shell, Db& db) {
  auto status = db.with([](store::Store& s) { return s.sync_status(); });
  if (!status) return status.error();
  const nlohmann::json map = json::sync_status_map(*status);
  shell.emit("sync", "*", map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return std::nullopt;
}

void announce_sync_status(Shell& shell, Db& db, background::Clock& clock, background::Stop& stop) {
  if (!clock.sleep_ms(50, stop)) return;
  emit_sync_status(shell, db);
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
