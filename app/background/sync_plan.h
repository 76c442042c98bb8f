// The sync plan lives with the rest of sync in the command layer, so the
// sync commands reach it too; the background's code includes it here.
#pragma once

#include "app/sync/thread_plan.h"
