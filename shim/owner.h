// Test seam of the owner check (cv_confirm_owner): how long a check waits
// for polkit before it gives up and answers 0.
#pragma once

namespace shim::owner {

// Milliseconds; 0 puts back the two minutes.
void set_give_up_ms(unsigned ms);

}  // namespace shim::owner
