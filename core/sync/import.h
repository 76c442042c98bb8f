// The first import: the data kept before sync was set up becomes registers,
// in slices that each fit one short transaction.
#pragma once

#include "core/store/db.h"
#include "core/store/error.h"

namespace corvane::sync::state {

// Runs the first import to its end in the caller's transaction; `low`
// stamps every register it writes 1, so that any other device's value wins.
//
// SEAM: the import itself is not built yet; until it is, this writes
// nothing and succeeds, leaving `imported` unset.
store::Status finish_import(store::Connection& db, bool low);

}  // namespace corvane::sync::state
