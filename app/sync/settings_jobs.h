// The jobs that change where and how this device syncs: looking at a
// place, creating and joining a sync (with typed words, or with the key
// kept at the place and the code shown by a device already in the sync),
// turning it off, forgetting a device, replacing the key, moving the sync
// and deleting the synced files. Each ends with settings_changed (view.h).
//
// A place is a folder (an absolute path) or the app-data space of the
// signed-in Google account. The store's operations hold the sync lock of
// the database file themselves; the app's round lock (CommandLock) keeps
// its own rounds out as well.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/sync/jobs.h"
#include "core/sync/carrier/folder.h"

namespace app::sync {

Answered probe_job(SyncApp& app, JobArgs& args);
Answered create_job(SyncApp& app, JobArgs& args);
Answered join_job(SyncApp& app, JobArgs& args);
Answered join_shared_job(SyncApp& app, JobArgs& args);
Answered off_job(SyncApp& app, JobArgs& args);
Answered forget_job(SyncApp& app, JobArgs& args);
Answered reset_job(SyncApp& app, JobArgs& args);
Answered switch_job(SyncApp& app, JobArgs& args);
Answered delete_cloud_job(SyncApp& app, JobArgs& args);

// What a settings job does with a folder place: makes it with its parents
// (a new sync, a switch), joins the one the user named, or works on the
// one sync is on (a reset, deleting the cloud copy, taking a new key).
enum class PlaceUse { Make, Join, InUse };

// The carrier of a place as sync stores it ("folder" and a path, or
// "google"). A folder is held as a round holds it (Folder::hold): a drive
// pulled out while the job runs fails the job's further calls instead of
// taking what they write into the bare mount point. A folder sync is on
// must be there; one to join may be missing (there is no sync in it yet).
// Once the app quits (`state`), every further operation of it fails with
// "Sync was interrupted." without reaching the place, as a round's does: a
// command blocked on a slow place gives up at its next file operation.
store::Result<std::unique_ptr<corvane::sync::Carrier>> place_carrier(const AppState& state, std::string_view carrier,
                                                                     std::string_view place, PlaceUse use);

// Test seam: every carrier a settings command builds passes through
// `wrap` before the quitting check goes around it (a slow or dying place
// in tests); empty: as built.
using CarrierWrap =
    std::function<std::unique_ptr<corvane::sync::Carrier>(std::unique_ptr<corvane::sync::Carrier>)>;
void set_carrier_wrap_for_testing(CarrierWrap wrap);

// The code that names an account key to the user: its id as four groups of
// four hexadecimal digits ("1a2b 3c4d 5e6f 7a8b"), or empty for an id that
// is not 16 hexadecimal digits.
std::string key_code(std::string_view key_id);
// Whether a typed code names the key: spaces and case do not count, and
// the digits are compared in constant time.
bool code_matches(std::string_view typed, const Secret& key);

}  // namespace app::sync
