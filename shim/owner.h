// Test seam of the owner check (cv_confirm_owner): how long a check waits
// for polkit before it gives up and answers 0, and the action it asks for.
#pragma once

#include <cstdint>

namespace shim::owner {

// Milliseconds; 0 puts back the two minutes.
void set_give_up_ms(unsigned ms);

// The polkit action cv_confirm_owner asks for.
const char* action();

// cv_confirm_owner for any action, as an app of another version asks for
// its own: an action polkit does not know answers -1, as a missing polkit.
int32_t confirm(const char* action);

}  // namespace shim::owner
