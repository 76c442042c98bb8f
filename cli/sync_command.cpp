// corvane sync: the state of sync as text. The app does the syncing; the
// command line only shows what it is doing.
#include <string>

#include "cli/commands.h"
#include "cli/print.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/state/status.h"

namespace cli {

// Both outcomes end up showing the problem line, so it is built first: with sync off it follows
// "Sync is off.", with sync on it stands between the counts and the devices. Without an error it
// is an empty string and adds nothing.
std::string print_sync(const corvane::sync::SyncStatus& status) {
  const std::string problem = status.error ? "Problem: " + *status.error + "\n" : "";
  if (!status.on) return "Sync is off.\n" + problem;
  std::string out = "Sync is on (" + status.carrier + ": " + status.place + ").\n";
  out += status.last ? "Last synced " + store::format_time(*status.last) + ".\n" : "Not synced yet.\n";
  out += "Waiting to be sent: " + std::to_string(status.waiting_out) +
         ". Files waited for: " + std::to_string(status.waiting_in) + ".\n";
  out += problem;
  for (const auto& device : status.devices) {
    // A device without a name is shown by its id. For this device no time is given, so its `seen`
    // is not read.
    out += "  " + (device.name.empty() ? device.id : device.name) + " (" +
           (device.this_device ? std::string("this device") : "last heard of " + store::format_time(device.seen)) +
           ")\n";
  }
  return out;
}

Status sync_command(store::Store& store, Args& args) {
  if (!args.empty()) return said("Use: corvane sync. Sync is set up in the app's settings.");
  auto status = store.sync_status();
  if (!status) return status.error();
  return print_line(print_sync(*status));
}

}  // namespace cli
