// There is no iCloud on Linux: no account, no container, no file that
// needs a download, nobody to coordinate file access with and no pings.
#include "shim/cv.h"

extern "C" {

bool cv_icloud_on(void) { return false; }

char* cv_icloud_container(void) { return nullptr; }

bool cv_cloud_fetch(const char*) { return false; }

int32_t cv_coordinate(const char*, int32_t, void* context, void (*body)(void*)) {
  if (body) body(context);
  return 0;
}

void cv_cloud_ping(const char*, const char*) {}

}
