// The jobs that change where and how this device syncs over a folder:
// looking at a place, creating and joining a sync, turning it off,
// forgetting a device, replacing the key, moving the sync and deleting the
// synced files. Each ends with settings_changed (view.h).
//
// The commands' own store serves them; the store's operations hold the
// sync lock of the database file themselves, so no round of this or
// another program overlaps them. The Google place has no jobs here yet.
#pragma once

#include "app/sync/jobs.h"

namespace app::sync {

Answered probe_job(SyncApp& app, JobArgs& args);
Answered create_job(SyncApp& app, JobArgs& args);
Answered join_job(SyncApp& app, JobArgs& args);
Answered off_job(SyncApp& app, JobArgs& args);
Answered forget_job(SyncApp& app, JobArgs& args);
Answered reset_job(SyncApp& app, JobArgs& args);
Answered switch_job(SyncApp& app, JobArgs& args);
Answered delete_cloud_job(SyncApp& app, JobArgs& args);

}  // namespace app::sync
