// Which hosts the client may reach. The library's test build is compiled
// with CORVANE_GOOGLE_LOOPBACK_ONLY: its programs talk to the loopback fake
// alone, so no test can reach the real Google by a slip of an address.
#include "google/http.h"

namespace google {

bool host_allowed(std::string_view host) {
#ifdef CORVANE_GOOGLE_LOOPBACK_ONLY
  return host == "127.0.0.1";
#else
  return !host.empty();
#endif
}

}  // namespace google
