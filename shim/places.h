// Place search: a typed name or address turned into a few candidate places
// by geocode-glib, against the Nominatim server the build names, else
// geocode-glib's own default service. Only a place the user typed is ever
// sent, when the search is made.
//
// The search runs on the caller's thread, in a main context of its own, so
// it never waits for the app's main loop; it is given up after the limit
// through its cancellable.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <geocode-glib/geocode-glib.h>

namespace shim::places {

inline constexpr std::size_t kMost = 8;
inline constexpr std::chrono::milliseconds kLimit{10000};

// The server for a Nominatim address; the empty address gives
// geocode-glib's own default service. Each call makes a new one for a
// named address (the caller owns it); the default is shared.
GeocodeBackend* server_at(std::string_view address);
// The build's server, made once.
GeocodeBackend* server();

// The JSON answer for `query` from `backend`, "[]" when the search fails,
// after `limit`, on the main thread, or without a backend.
std::string search(std::string_view query, GeocodeBackend* backend, std::chrono::milliseconds limit = kLimit);

// The JSON array of the first kMost places of a result list, each
// {"name", "address", "lat", "lon"}; places without a location are left out.
std::string encode(GList* places);

// A place's address on one line: street, postal code and town, state,
// country, the ones it has, joined by ", ".
std::string address(GeocodePlace* place);

}  // namespace shim::places
