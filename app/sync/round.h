// One sync round of the app, and what rounds and the sync settings
// commands share: the round lock, the sync store, the daily backup and the
// carrier of the stored place.
//
// A round holds the round lock from start to end; every sync settings
// command takes it too (through CommandLock, which makes a running round
// give up at its next file operation), so rounds and settings commands
// never overlap and the sync store is only touched under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/shell.h"
#include "app/sync/thread_plan.h"
#include "core/base/error.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/state/status.h"

namespace app::sync {

// ---- The round lock and the sync store ----

// Held by a round from start to end and by every sync settings command.
// Never destroyed (a round may still hold it while the process exits).
std::mutex& round_lock();

// The round lock as a sync command takes it: counted as waiting until it
// holds the lock, so a round under way stops at its next file operation
// instead of making the command wait for the whole round.
class CommandLock {
 public:
  explicit CommandLock(AppState& state);
  ~CommandLock();
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;

 private:
  AppState& state_;
  std::unique_lock<std::mutex> lock_;
};

// The sync thread's own connection to the database at `database` (empty:
// store::default_path()), opened on first use and kept; a failed open
// leaves nothing, so the next caller tries again. The caller holds the
// round lock.
store::Result<store::Store*> sync_store(const std::filesystem::path& database = {});

// ---- What a round needs of the app ----

struct RoundApp {
  // The database file; empty: store::default_path().
  std::filesystem::path database;
  // Keyring service of sync; empty: secrets::sync_service().
  std::string service;
  // After a round that took in other devices' changes, without the round
  // lock: the same refresh as after the app's own changes (the pages, the
  // tray title, the widgets, the ticker, a Local request, the
  // notification schedule). Empty: a Local request only.
  std::function<void()> after_taken_in;
  // The app's state, which says whether the network is there (a Google
  // round is skipped while it is away); none: as if it always were.
  const AppState* state = nullptr;
};

// The app's round settings, set once at start-up by whoever starts the
// sync thread; sync_now uses them too. Before that: all defaults.
void set_round_app(RoundApp app);
RoundApp round_app();

// ---- The round ----

// One round of `kind`; `stop` is asked before every file operation.
Outcome sync_round(const RoundApp& app, Request kind, const std::function<bool()>& stop);

// The sync-now command's round: a Soon round over the app's round
// settings and `state` that gives up only when the app quits, its outcome
// handed to the plan as a Soon round's. The same answer as sync_round.
Outcome run_round_now(AppState& state);

// The error of a failed step as the plan sees it: Interrupted when `stop`
// answers yes now, NeedsSignIn when the error asks for a sign-in, else
// Failed with its sentence.
Outcome failed_outcome(const store::Error& error, const std::function<bool()>& stop);

// ---- The daily backup ----

// Backs up the database into "Backups" beside it unless a backup under a
// day old is there. Only files named like the backups it makes
// ("corvane-YYYYMMDD-HHMMSS-mmm.sqlite", regular files) count, and one
// dated in the future (the clock was set back) does not. `now_ms` is Unix
// milliseconds. Answers whether a backup was made.
store::Result<bool> daily_backup(const std::filesystem::path& database, std::int64_t now_ms);

// ---- Carriers ----

// The folder of a stored "folder" place: an absolute path; anything else
// (there is no default folder here) "Choose a folder for sync first.".
store::Result<std::filesystem::path> folder_path(std::string_view place);
// A system error on the sync folder in the user's words: no permission,
// a full disk, else the file error.
store::Error folder_error(int errno_value);
// The folder carrier of `path`. With `create` a missing folder is made
// with its parents (mode 0700); without, a missing folder fails with the
// missing-or-empty sentence.
store::Result<std::unique_ptr<corvane::sync::Carrier>> open_folder(const std::filesystem::path& path, bool create);

// The Google carrier for a place (the account). It starts as the carrier
// of the signed-in account (google_carrier); tests put their own in. With
// none: "Google sign-in is not set up in this build of Corvane.".
using GoogleCarrier = std::function<store::Result<std::unique_ptr<corvane::sync::Carrier>>(std::string_view place)>;
void set_google_carrier(GoogleCarrier make);

// The carrier of a stored choice: "folder" or "google"; anything else
// "Choose a folder or Google.".
store::Result<std::unique_ptr<corvane::sync::Carrier>> make_carrier(std::string_view carrier, std::string_view place,
                                                                    bool create);

// After a first completed round: a place that lists no file at all has
// lost its copy (a folder: missing or empty, as an unmounted drive's
// mount point is; Google: the cloud copy is gone).
store::Status check_cloud_copy(corvane::sync::Carrier& carrier, std::string_view kind, bool ran_before);

// The folder the user picks for sync in the platform's chooser, as the
// absolute path a "folder" place stores; none when cancelled.
std::optional<std::string> pick_folder(Platform& platform);

// The missing-or-empty sentence of a folder place.
std::string folder_gone_text();

// Tests: forgets the sync store and the app settings, and puts back the
// signed-in account's Google carrier.
void reset_round_for_tests();

}  // namespace app::sync
