/*
 * Builds the sync status as a generic JSON map, one nested map per device, and writes it out as
 * text. The map is a step of its own, so a caller can add keys before write_map.
 */
#include "app/json/sync_json.h"

#include "core/sync/state/status.h"

namespace app::json {

nlohmann::json device_map(const corvane::sync::Device& d) {
  nlohmann::json m = nlohmann::json::object();
  m["id"] = d.id;
  m["name"] = d.name;
  m["seen"] = d.seen;
  m["this"] = d.this_device;
  return m;
}

nlohmann::json sync_status_map(const corvane::sync::SyncStatus& s) {
  nlohmann::json m = nlohmann::json::object();
  m["on"] = s.on;
  m["carrier"] = s.carrier;
  m["place"] = s.place;
  // Without a value the key stays, with null; both branches must be json for the types to agree.
  m["last"] = s.last ? nlohmann::json(*s.last) : nlohmann::json(nullptr);
  m["error"] = s.error ? nlohmann::json(*s.error) : nlohmann::json(nullptr);
  m["waiting_out"] = s.waiting_out;
  m["waiting_in"] = s.waiting_in;
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : s.devices) devices.push_back(device_map(d));
  m["devices"] = std::move(devices);
  return m;
}

void write_map(Writer& w, const nlohmann::json& map) {
  // -1 means no line breaks or indent. The default error handler would throw on invalid UTF-8.
  w.raw(map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void write(Writer& w, const corvane::sync::SyncStatus& status) { write_map(w, sync_status_map(status)); }

}  // namespace app::json
