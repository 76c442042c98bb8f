// The platform layer's callbacks for a new day (also a set clock, a new
// time zone and every wake) and for sleep and wake. They are plain C
// function pointers without a context, so they find the running app's
// background in the app's state in the callback slot (callback_state),
// filled while the app sets up and emptied before it goes. All run on the
// main thread.
#pragma once

#include "app/background/background.h"
#include "app/commands/app_state.h"

namespace app::background {

// Fills (or with nullptr empties) the state's background slot.
void set_running(AppState& state, Background* background);

// The callbacks handed to cv_on_day_change and cv_on_sleep.
void day_changed();
void sleep_changed(bool sleeping);

}  // namespace app::background
