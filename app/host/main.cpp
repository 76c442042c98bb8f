// corvane-host: the command layer run line by line over standard input
// and output (see app/host/lines.h for the protocol).
#include <cstdio>

#include "app/host/host.h"
#include "app/host/notifications_request.h"
#include "app/host/pages_requests.h"

int main(int argc, char** argv) {
  app::host::add_request("notifications", app::host::notifications_request);
  app::host::add_pages_requests();
  return app::host::main(argc, argv, stdin, stdout);
}
