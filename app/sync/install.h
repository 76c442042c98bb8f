// Puts the sync commands that need the app's sync plan (signing in to
// Google and out, syncing now) into the job table, and hands the settings
// jobs the round lock. Called once at start-up, before calls arrive.
#pragma once

namespace app::sync {

void install_sync_commands();

}  // namespace app::sync
