// The platform layer's callbacks for a new day (also a set clock, a new
// time zone and every wake) and for sleep and wake. They are plain C
// function pointers without a context, so they find the running app's
// background through a process-wide slot, filled while the app sets up and
// emptied before it goes. All run on the main thread.
#pragma once

#include "app/background/background.h"

namespace app::background {

// Fills (or with nullptr empties) the slot.
void set_running(Background* background);

// The callbacks handed to cv_on_day_change and cv_on_sleep.
void day_changed();
void sleep_changed(bool sleeping);

}  // namespace app::background
