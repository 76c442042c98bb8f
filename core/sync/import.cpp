#include "core/sync/import.h"

namespace corvane::sync::state {

// SEAM: see the header.
store::Status finish_import(store::Connection&, bool) { return {}; }

}  // namespace corvane::sync::state
