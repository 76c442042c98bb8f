// The sync state as the pages see it (`SyncView`): the store's status with
// what the app adds ("attention", "sign_in", "key", "google_ready", and the
// plan's last failure in "error"), sent as the UI event "sync" and answered
// by most sync commands; and the last step of every sync settings command.
//
// The view reads the sync plan (when rounds run, their trouble) through
// its hooks, which start as the plan's own (plan_hooks, thread.h); tests
// may put others in with set_plan_hooks.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/commands/app_state.h"
#include "app/commands/db_access.h"
#include "app/commands/shell.h"
#include "core/base/expected.h"
#include "core/sync/state/status.h"

namespace app::sync {

// What a sync job may reach: the commands' store, the pages (events), the
// system and the app's shared state. The objects outlive every job (the
// dispatcher drains first).
struct SyncApp {
  Db& db;
  Shell& shell;
  Platform& platform;
  AppState& state;
};

// A JSON text, or the sentence of a failure.
using Answered = Expected<std::string, std::string>;

// The plan's trouble, read together under the plan lock.
struct PlanView {
  std::optional<std::string> failure;  // the last failed round's sentence
  int failures = 0;                    // failed rounds in a row
  bool blocked = false;                // the last round asked for a new sign-in
};

struct PlanHooks {
  // The plan's trouble; idle when empty.
  std::function<PlanView()> read;
  // Forgets the trouble and asks for a round about a second later.
  std::function<void()> clear_trouble;
  // Brings the plan and the folder watch in line with the status.
  std::function<void(const corvane::sync::SyncStatus&)> rearm;
};
void set_plan_hooks(PlanHooks hooks);
// The plan hooks' clear_trouble, when there is a plan.
void clear_plan_trouble();

// What the view shows of the store: the status and the id of the key in
// use (none while sync is off, and none unless this device keeps the key
// at the place, where another device joining by the code finds it).
struct StoreView {
  corvane::sync::SyncStatus status;
  std::optional<std::string> key_id;
};
// Reads it from `store` in one snapshot.
store::Result<StoreView> read_store_view(store::Store& store);

// The SyncView as JSON text, or the status's error text.
Answered sync_view(SyncApp& app);
// The view, also sent as the UI event "sync" (nothing is sent when the
// view cannot be built).
Answered emit_sync_status(SyncApp& app);
// The same with the store's part read already (by whoever had a warmer
// connection to the same database at hand).
Answered emit_sync_status(SyncApp& app, const StoreView& seen);
// Reads the status, brings the plan and the watch in line, then sends and
// answers the view.
Answered rearm(SyncApp& app);
// The last step of a sync settings command: on success the pending words
// are forgotten and the plan's trouble cleared; in every case the plan is
// rearmed and the pages told. The answer is the rearm's view on success,
// the command's own error otherwise.
Answered settings_changed(SyncApp& app, const Expected<void, std::string>& result);

}  // namespace app::sync
