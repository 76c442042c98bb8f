// Places of tasks: where a task happens. A place comes from a pasted map
// link (Google Maps or Apple Maps), a typed address or a result of the
// system's place search; it is kept as JSON with the task and shown with
// links that open it in both map apps. Pure functions; any thread may call
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/expected.h"
#include "core/rules/links.h"

namespace place {

struct Place {
  std::string name;            // at most 200 characters
  std::string address;         // at most 500 characters
  std::optional<double> lat;   // degrees, -90 to 90; set together with lon
  std::optional<double> lon;   // degrees, -180 to 180
  std::string url;             // the map link it came from, or empty

  bool operator==(const Place&) const = default;

  // The link that opens the place in Apple Maps / Google Maps, or none.
  std::optional<std::string> apple_maps() const;
  std::optional<std::string> google_maps() const;
  // The available map links ("Apple Maps", "Google Maps"), the app of the
  // place's own link first.
  std::vector<links::Link> maps() const;
  // The place on one line: the address, with the name before it unless
  // the address already begins with it.
  std::string line() const;
};

// A place from pasted text: none for blank text, the checked place, or a
// translated message saying why the text is no place.
Expected<std::optional<Place>, std::string> parse(std::string_view text);

// The place with its texts trimmed and a missing name filled in, or a
// translated message saying what is wrong with it.
Expected<Place, std::string> check(Place place);

// The JSON kept with a task: {"name", "address", "lat", "lon", "url"} in this
// order, a missing coordinate as null.
std::string dump(const Place& place);
// Reads that JSON. Missing keys are empty, other keys are ignored; none when
// the text is not such an object (wrong types, a key given twice).
std::optional<Place> read(std::string_view json);
// The same for an already parsed value (a key given twice cannot be seen).
std::optional<Place> from_json_value(const nlohmann::json& value);

void to_json(nlohmann::json& j, const Place& p);
void to_json(nlohmann::ordered_json& j, const Place& p);

}  // namespace place
