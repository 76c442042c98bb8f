// What sync is doing, as the desktop app and `corvane sync` show it. Read
// from the sync tables only, so it answers the same whether or not the
// sync engine runs in this program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sync {

// One device of the sync as the status lists it.
struct Device {
  std::string id;
  std::string name;
  std::int64_t seen = 0;     // Unix seconds of its last sign of life, 0 when never
  bool this_device = false;  // shown as "this"
  friend bool operator==(const Device&, const Device&) = default;
};

struct SyncStatus {
  bool on = false;
  std::string carrier;  // "folder" or "google"; empty while off
  std::string place;
  std::optional<std::int64_t> last;  // Unix seconds of the last completed sync
  std::optional<std::string> error;  // translated
  std::int64_t waiting_out = 0;      // this device's work not yet at the place
  std::int64_t waiting_in = 0;       // devices whose files still wait to be taken in
  std::vector<Device> devices;       // this device first; empty while off
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

}  // namespace corvane::sync
