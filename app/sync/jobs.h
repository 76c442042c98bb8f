// The jobs of the sync commands: one per command, by the command's name,
// each run once on the blocking pool with its own copies of the inputs.
// A job answers a JSON text or a sentence; the command layer passes either
// on unchanged (app/sync/commands.cpp).
//
// The table starts with the job of every name of the family; tests put
// their own in with set_job. A job for a name outside the sync family is a
// programming error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/sync/view.h"
#include "core/sync/keys/secret.h"

namespace app::sync {

using corvane::sync::crypt::Secret;

// The inputs of one call, copied out of the call. The typed words live in
// a wiped buffer.
struct JobArgs {
  std::string carrier;
  std::string place;
  std::string device;
  std::string code;  // the key code of a device already in the sync
  Secret words;
  bool replace = false;  // the user agreed: a new sync over one nobody can read, a new manifest over a damaged one
};

using Job = std::function<Answered(SyncApp&, JobArgs&)>;

// The seventeen names of the family.
inline constexpr std::string_view kJobNames[] = {
    "sync_status",  "sync_probe",     "sync_create",       "sync_join",      "sync_join_shared",
    "sync_switch",  "sync_forget",    "sync_reset",        "sync_off",       "sync_now",
    "sync_delete_cloud", "sync_new_words", "sync_reset_words", "sync_show_words", "sync_copy_words",
    "sync_cancel_words",
    "google_sign_in", "google_sign_out", "sync_choose_folder"};

// Replaces the job of `name`.
void set_job(std::string_view name, Job job);
// The job of `name` (a copy: a later set_job does not disturb a running one).
Job job(std::string_view name);

// Puts back the jobs this build starts with (tests).
void reset_jobs_for_testing();

// "Sync is not available in this version of Corvane.": the answer of a job
// this build does not have.
std::string not_available();

}  // namespace app::sync
