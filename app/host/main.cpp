// corvane-host: the command layer run line by line over standard input
// and output (see app/host/lines.h for the protocol).
#include <cstdio>

#include "app/host/host.h"
#include "app/host/notifications_request.h"
#include "app/host/pages_requests.h"
#include "app/host/sync_requests.h"
#include "app/sync/system/system_keyring.h"
#include "app/sync_commands/install.h"

int main(int argc, char** argv) {
  app::host::add_request("notifications", app::host::notifications_request);
  app::host::add_pages_requests();
  app::host::add_sync_requests();
  app::sync::install_sync_commands();
  // The Secret Service; the host puts an in-memory keyring in its place
  // unless started with --keyring system.
  app::secrets::use_keyring(app::secrets::system_keyring());
  return app::host::main(argc, argv, stdin, stdout);
}
