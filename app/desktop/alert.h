// The start-up failure: the database could not be opened, so the app does
// not start. The user is told in a dialog whose texts are data (never
// markup or a script); without a display, on standard error.
#pragma once

#include <string>

namespace app::desktop {

// Tells the user that the database could not be opened because of `e`
// (a whole sentence), and answers the exit status 1.
int startup_failure(const std::string& e);

}  // namespace app::desktop
