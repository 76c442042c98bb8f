// The app's shared state: what the command layer's sync jobs, the sync
// thread and its rounds, the background and the windows share. The program
// (the desktop app, the headless host) makes one at start-up and hands it
// to whoever needs it, and never destroys it: a sync thread still in a
// round may read it while the process exits. Any thread may read and set
// every member.
//
// The platform layer's callbacks are plain C functions without a context:
// they find the state through the one callback slot below, which the
// program fills while it sets up and empties before the state goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace app::background {
class Background;
}
namespace app::desktop {
class App;
}

namespace app {

struct AppState {
  // The app quits: no round starts any more, a round or a sync command
  // under way gives up at its next file operation, and nothing more is
  // started from a round.
  std::atomic<bool> quitting{false};
  // Sync commands waiting for the round lock; while there are any, a
  // round under way gives up at its next file operation.
  std::atomic<std::uint32_t> waiting_commands{0};
  // The network as the platform last reported it; a Google round is
  // skipped while it is away.
  std::atomic<bool> online{true};
  // The number of the Google sign-in that may still store what it gets:
  // every sign-in, sign-out and quitting raises it, which cancels a
  // sign-in still waiting for the browser. Shared with the thread that
  // waits for the browser, which may outlive its command.
  std::shared_ptr<std::atomic<std::uint64_t>> sign_in_attempt = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The desktop app: a quit was asked and waits for the pages to hand in
  // their drafts.
  std::atomic<bool> quit_pending{false};
  // Set by the tray title's refresh while a focus session runs; the
  // ticker then steps each second.
  std::atomic<bool> per_second{false};
  // Which focus menu the tray shows (desktop::menu_key): 0 for none, else
  // bit 0 set with bit 1 a break and bit 2 an open-ended session. A menu
  // is rebuilt only when it changes.
  std::atomic<std::uint8_t> tray_menu_key{0};

  // Whom the platform's day, sleep and wake callbacks reach: the running
  // background, while it runs.
  std::atomic<background::Background*> background{nullptr};
  // Whom the platform's other callbacks (a second start, a signal, the
  // global shortcut) reach: the running desktop app, while it runs.
  std::atomic<desktop::App*> desktop{nullptr};
};

// The callback slot: the state of the running program for the platform's
// plain C callbacks; none before the program filled it and after it ended.
void set_callback_state(AppState* state);
AppState* callback_state();

}  // namespace app
