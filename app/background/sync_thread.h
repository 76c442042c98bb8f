// The sync thread as the app's background runs it: its entry over the
// app's store, and the announcer that tells the pages the sync state
// shortly after a round.
//
// They reach the app only through the command layer's Shell and Db, so
// the desktop app and the headless host run the same bodies.
#pragma once

#include <filesystem>

#include "app/background/clock.h"
#include "app/sync/thread.h"
#include "app/sync/view.h"

namespace app::background {
class Background;
}

namespace app::sync {

// The body of the thread started after a round: 50 ms later, "sync" with
// the status view to the pages. Nothing when stopped meanwhile.
void announce_sync_status(SyncApp& app, background::Clock& clock, background::Stop& stop);

// The app's sync thread: its rearm over the app's store, and the loop of
// real rounds, each that ran followed by "sync" 50 ms later on a thread
// the background counts. Also sets the rounds' app (the refresh after changes of other devices is the
// background's after_change). `app` and `background` outlive the thread.
// `database` is the app's database file (empty: the default one).
Thread app_thread(background::Background& background, SyncApp app, std::filesystem::path database = {});

}  // namespace app::sync
