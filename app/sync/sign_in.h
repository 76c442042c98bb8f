// Connecting this computer to a Google account for sync, and
// disconnecting it: the sign-in through the user's browser and a loopback
// listener, the sign-out that forgets and withdraws the stored sign-in.
//
// One process-wide attempt counter (SIGN_IN_ATTEMPT) cancels a waiting
// sign-in: every sign-in, sign-out and quitting raises it, and a sign-in
// whose number is no longer current stores nothing.
#pragma once

#include <cstdint>

#include "app/sync/jobs.h"
#include "core/store/error.h"
#include "google/listener.h"

namespace app::sync {

// The browser's redirect address for the attempt: waits on a detached
// thread (which owns the listener and stops it once the attempt is no
// longer current) and looks every 100 ms whether the attempt is still
// current. "Signing in was cancelled." when it is not; "Signing in broke
// off. Try again." when the waiting thread ended without an answer.
Expected<std::string, std::string> wait_for_redirect(google::listener::Listener listener, const Secret& state,
                                                     std::uint64_t attempt);

// Whether sync is on with Google.
Expected<bool, std::string> uses_google(SyncApp& app);

Answered sign_in_job(SyncApp& app, JobArgs& args);
Answered sign_out_job(SyncApp& app, JobArgs& args);

}  // namespace app::sync
