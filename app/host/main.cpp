// corvane-host: the command layer run line by line over standard input
// and output (see app/host/lines.h for the protocol).
#include <cstdio>
#include <memory>
#include <thread>

#include "app/background/background.h"
#include "app/background/sync_thread.h"
#include "app/sync/thread.h"

#include "app/host/host.h"
#include "app/host/notifications_request.h"
#include "app/host/pages_requests.h"
#include "app/host/sync_requests.h"
#include "app/sync/system/system_keyring.h"

namespace {

// The app's sync thread beside the commands, as the desktop app runs it:
// rounds through the plan, "sync" events through the host's shell.
std::function<void()> start_sync_thread(app::Shell& shell, app::Db& db, app::Platform& platform, app::AppState& state,
                                        const app::host::Options& options) {
  struct Running {
    Running(app::Shell& shell, app::Db& db, app::Platform& platform, app::AppState& state)
        : background(shell, db, surface, state), sync{db, shell, platform, state} {}
    app::background::Surface surface;
    app::background::Background background;
    app::sync::SyncApp sync;
    std::thread thread;
  };
  auto running = std::make_shared<Running>(shell, db, platform, state);
  running->thread = app::sync::watch_network(
      nullptr, app::sync::app_thread(running->background, running->sync, options.db.value_or(std::filesystem::path())));
  return [running] {
    app::sync::stop(running->sync.state);
    const bool idle = app::sync::wait_for_sync();
    running->background.stop();
    if (idle) {
      running->thread.join();
    } else {
      running->thread.detach();
    }
  };
}

// {"host":"network","online":false}: the network monitor's report.
app::Answer network_request(app::Context& cx, const nlohmann::json& line) {
  auto it = line.find("online");
  if (it == line.end() || !it->is_boolean()) return app::Answer::error("A network report needs \"online\".");
  app::sync::network_changed(cx.state, it->get<bool>());
  return app::Answer::null();
}

}  // namespace

int main(int argc, char** argv) {
  app::host::set_background(start_sync_thread);
  app::host::add_request("network", network_request);
  app::host::add_request("notifications", app::host::notifications_request);
  app::host::add_pages_requests();
  app::host::add_sync_requests();
  // The Secret Service; the host puts an in-memory keyring in its place
  // unless started with --keyring system.
  app::secrets::use_keyring(app::secrets::system_keyring());
  return app::host::main(argc, argv, stdin, stdout);
}
