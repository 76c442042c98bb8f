// The sync status as the pages receive it: a generic JSON map, so its keys
// come out in ascending byte order whatever order they were filled in
// ("carrier", "devices", "error", "last", "on", "place", "waiting_in",
// "waiting_out"), each device likewise ("id", "name", "seen", "this").
// The sync orchestration adds its own keys to the same map before it
// sends it.
#pragma once

#include <nlohmann/json.hpp>

#include "app/json/writer.h"

namespace corvane::sync {
struct SyncStatus;
struct Device;
}  // namespace corvane::sync

namespace app::json {

nlohmann::json sync_status_map(const corvane::sync::SyncStatus& status);
nlohmann::json device_map(const corvane::sync::Device& device);

// A map of this kind written as compact JSON text; text that is not valid
// UTF-8 comes out with replacement characters, as every answer does.
void write_map(Writer& w, const nlohmann::json& map);
void write(Writer& w, const corvane::sync::SyncStatus& status);

}  // namespace app::json
