/*
 * Converts a place to JSON and back. Reading takes an object or an array, and both forms end in
 * field(), which picks the member by its index in kKeys and checks the type; the first refusal
 * ends the read. Members that get no value keep the defaults of a fresh Place.
 */
#include "app/json/place_json.h"

#include <array>
#include <string_view>

#include "core/rules/routine.h"

namespace app::json {
namespace {

// The positions matter: field() treats 2 and 3 as coordinates and 0, 1 and 4 as texts, and an
// array is read in this order.
constexpr std::array<std::string_view, 5> kKeys = {"name", "address", "lat", "lon", "url"};

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + routine::found(v) + ", expected " + std::string(expected);
}

// Reads the value of field `i` into the place.
Expected<void, std::string> field(place::Place& p, std::size_t i, const nlohmann::json& v) {
  if (i == 2 || i == 3) {
    std::optional<double>& slot = i == 2 ? p.lat : p.lon;
    if (v.is_null()) {
      slot.reset();
    } else if (v.is_number()) {
      // Whole numbers pass too and are stored as double.
      slot = v.get<double>();
    } else {
      return fail(invalid_type(v, "f64"));
    }
    return {};
  }
  // Null is refused here, unlike for a coordinate.
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  std::string& slot = i == 0 ? p.name : i == 1 ? p.address : p.url;
  slot = v.get<std::string>();
  return {};
}

}  // namespace

void write(Writer& w, const place::Place& place) {
  w.begin_object();
  w.key("name").text(place.name);
  w.key("address").text(place.address);
  w.key("lat").number(place.lat);  // null too when not finite
  w.key("lon").number(place.lon);
  w.key("url").text(place.url);
  w.end_object();
}

Expected<place::Place, std::string> read_place(const nlohmann::json& value) {
  place::Place p;
  if (value.is_object()) {
    // Goes by kKeys, not by the object's own order, so with several bad values the one earliest in
    // kKeys is reported.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) continue;
      if (auto ok = field(p, i, *it); !ok) return fail(ok.error());
    }
    return p;
  }
  if (value.is_array()) {
    if (value.size() > kKeys.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto ok = field(p, i, value[i]); !ok) return fail(ok.error());
    return p;
  }
  return fail(invalid_type(value, "struct Place"));
}

}  // namespace app::json
