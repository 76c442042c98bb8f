// Software updates: the distribution's package manager updates the app,
// so there is no update service and nothing to hop to the main thread for.
#include "shim/cv.h"

extern "C" {

bool cv_updates_available(void) { return false; }
void cv_updates_start(void) {}
void cv_updates_check(void) {}
int32_t cv_updates_auto(void) { return -1; }
void cv_updates_set_auto(bool) {}

}
