/*
 * Runs one place search to its end on the calling thread and hands the result back as JSON text.
 * The search drives a private GLib context until either the result callback or the timer sets its
 * flag. The callback encodes the places inside that loop, so the waiting code reads finished text
 * and touches no geocode objects. Failures, timeouts and refused calls come out as an empty array,
 * the same as no match.
 */
#include "shim/places.h"

#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/base/utf8.h"
#include "shim/cv.h"
#include "shim/hop.h"
#include "shim/log.h"

namespace shim::places {
namespace {

// A search still running when the caller gave up may answer late, so its
// state is shared with the callback and dropped by whichever ends last.
struct Pending {
  bool done = false;
  std::string answer = "[]";
};

// A field the place lacks comes as null, which std::string must not be built from; here it becomes
// empty.
std::string text(const char* s) { return s ? utf8::repaired(s) : std::string(); }

void on_found(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the heap copy of the shared_ptr made in search, so it is deleted on each way out.
  std::unique_ptr<std::shared_ptr<Pending>> hold(static_cast<std::shared_ptr<Pending>*>(data));
  Pending& p = **hold;
  GError* error = nullptr;
  GList* places = geocode_forward_search_finish(GEOCODE_FORWARD(source), result, &error);
  if (error) {
    // No match is an answer, not a failure.
    if (!g_error_matches(error, GEOCODE_ERROR, GEOCODE_ERROR_NO_MATCHES)) log("place search", error->message);
    g_error_free(error);
  }
  // After an error the list is null, which encodes as "[]".
  p.answer = encode(places);
  g_list_free_full(places, g_object_unref);
  p.done = true;
}

gboolean on_limit(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

GeocodeBackend* server_at(std::string_view address) {
  if (address.empty()) return GEOCODE_BACKEND(geocode_nominatim_get_gnome());
  return GEOCODE_BACKEND(geocode_nominatim_new(std::string(address).c_str(), ""));
}

GeocodeBackend* server() {
  static GeocodeBackend* const nominatim = server_at(CORVANE_PLACES_SERVER);
  return nominatim;
}

std::string address(GeocodePlace* place) {
  std::string street = text(geocode_place_get_street_address(place));
  if (street.empty()) street = text(geocode_place_get_street(place));
  std::string town = text(geocode_place_get_postal_code(place));
  const std::string town_name = text(geocode_place_get_town(place));
  // The space goes in only between two present parts: "8001" and "Zurich" give "8001 Zurich",
  // either one alone stays bare.
  if (!town.empty() && !town_name.empty()) town += ' ';
  town += town_name;
  std::string line;
  for (const std::string& part : {street, town, text(geocode_place_get_state(place)), text(geocode_place_get_country(place))}) {
    if (part.empty()) continue;
    if (!line.empty()) line += ", ";
    line += part;
  }
  return line;
}

std::string encode(GList* places) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The limit counts places kept, not looked at: of ten results whose first two lack a location,
  // the other eight are all returned.
  for (GList* p = places; p && list.size() < kMost; p = p->next) {
    auto* place = GEOCODE_PLACE(p->data);
    GeocodeLocation* where = geocode_place_get_location(place);
    // Without a location there is nothing to put on a map.
    if (!where) continue;
    const std::string addr = address(place);
    std::string name = text(geocode_place_get_name(place));
    if (name.empty()) name = addr;
    list.push_back({{"name", name},
                    {"address", addr},
                    {"lat", geocode_location_get_latitude(where)},
                    {"lon", geocode_location_get_longitude(where)}});
  }
  // With the replace handler, invalid UTF-8 becomes a replacement character instead of an
  // exception.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string search(std::string_view query, GeocodeBackend* backend, std::chrono::milliseconds limit) {
  // The main thread must never wait: it runs the app.
  if (on_main_thread() || !backend) return "[]";
  GMainContext* context = g_main_context_new();
  // Must come before the search starts: an async call reports to the context that is the thread's
  // default at that moment.
  g_main_context_push_thread_default(context);
  GeocodeForward* forward = geocode_forward_new_for_string(std::string(query).c_str());
  geocode_forward_set_answer_count(forward, kMost);
  geocode_forward_set_backend(forward, backend);
  GCancellable* cancel = g_cancellable_new();
  auto pending = std::make_shared<Pending>();
  geocode_forward_search_async(forward, cancel, on_found, new std::shared_ptr<Pending>(pending));

  bool late = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, on_limit, &late, nullptr);
  g_source_attach(timer, context);
  while (!pending->done && !late) g_main_context_iteration(context, TRUE);
  // The timer points at `late` on this stack, so it has to be gone before the function returns.
  g_source_destroy(timer);
  g_source_unref(timer);
  if (!pending->done) {
    // Given up: cancel, and let the search wind down here, so nothing of
    // it is left waiting on a context nobody runs.
    g_cancellable_cancel(cancel);
    const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!pending->done && g_get_monotonic_time() < until) {
      // Polls without blocking, since the timer is gone and a blocking iteration could outlast the
      // two seconds.
      if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
    }
  }
  // A result that arrives during the wind-down is dropped. With the default limit the call can
  // last about twelve seconds.
  const std::string answer = late ? "[]" : pending->answer;
  g_object_unref(cancel);
  g_object_unref(forward);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answer;
}

}  // namespace shim::places

// The returned copy comes from malloc and belongs to the caller.
extern "C" char* cv_search_places(const char* query) {
  const std::string answer = query ? shim::places::search(query, shim::places::server()) : "[]";
  return ::strdup(answer.c_str());
}
