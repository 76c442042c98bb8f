/*
 * Checks the place search against a taught mock backend, a delayed one, an unreachable server and
 * no backend at all. The fixture makes a new mock for each test and publishes it through g_inner;
 * teach() fills it, and from_worker() runs the search on a second thread. The delayed backend
 * takes its answer from g_inner straight away and holds it back by g_delay_ms on the searching
 * thread's main context, where either the timer or a cancel settles the task. Both globals go
 * without a lock because they are written while no worker runs.
 */
#include "shim/places.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "shim/cv.h"

// A backend that answers what the library's mock backend answers, but only
// after a delay, and at once with an error when the search is cancelled,
// as a network backend does.
struct SlowBackend {
  // GObject casts between instance and parent pointers, so the parent struct has to stay the first
  // member, here and in the class struct below.
  GObject parent;
};
struct SlowBackendClass {
  GObjectClass parent;
};

namespace {

// Borrowed: the fixture sets it in SetUp and holds the reference, so a delayed search needs that
// fixture.
GeocodeBackend* g_inner = nullptr;
guint g_delay_ms = 0;

// One delayed search. A cancel may settle the task early, but the timer source still points at the
// job, so on_delay alone deletes it and drops the task reference.
struct Job {
  GTask* task;
  GList* places;
  GError* error;
  guint timer = 0;
  gulong cancel_id = 0;
  bool finished = false;
};

// Takes gpointer so that it can also serve as the task's destroy function for a result nobody
// collects. A null list is an empty one and frees nothing.
void free_places(gpointer list) { g_list_free_full(static_cast<GList*>(list), g_object_unref); }

// Settles the task once, whichever of timer and cancel comes first; a GTask must not return twice.
// The error or the list passes to the task, except on a cancel, where neither is handed over and
// both are freed here.
void finish(Job* job, bool cancelled) {
  if (job->finished) return;
  job->finished = true;
  if (cancelled) {
    g_task_return_new_error(job->task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    free_places(job->places);
    if (job->error) g_error_free(job->error);
  } else if (job->error) {
    g_task_return_error(job->task, job->error);
  } else {
    g_task_return_pointer(job->task, job->places, free_places);
  }
}

// The order matters: finish() still needs the job, the cancellable is reached through the task,
// and disconnecting waits for a handler that is still running. Only then may the task reference
// and the job go.
gboolean on_delay(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->timer = 0;
  finish(job, false);
  if (job->cancel_id) g_cancellable_disconnect(g_task_get_cancellable(job->task), job->cancel_id);
  g_object_unref(job->task);
  delete job;
  return G_SOURCE_REMOVE;
}

// Leaves the handler connected and the job alive: g_cancellable_disconnect called from inside the
// handler would deadlock, and the timer still holds the job.
void on_cancelled(GCancellable*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  finish(job, true);
}

void slow_search_async(GeocodeBackend* backend, GHashTable* params, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer data) {
  auto* job = new Job{g_task_new(backend, cancellable, callback, data), nullptr, nullptr};
  // The inner search runs synchronously and without the cancellable, so a cancel affects only the
  // delivery of an answer that is already here.
  job->places = geocode_backend_forward_search(g_inner, params, nullptr, &job->error);
  GSource* timer = g_timeout_source_new(g_delay_ms);
  g_source_set_callback(timer, on_delay, job, nullptr);
  // The timer must fire on the context the calling thread iterates. g_timeout_add would use the
  // global default context instead, which a worker with its own context does not run.
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);
  // Connected last, because an already cancelled cancellable runs the handler inside this call,
  // which needs a complete job. The id is then 0, and on_delay skips the disconnect.
  if (cancellable) job->cancel_id = g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled), job, nullptr);
}

GList* slow_search_finish(GeocodeBackend*, GAsyncResult* result, GError** error) {
  // Ownership of the list moves to the caller; after a cancel the result is null and the error is
  // set.
  return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

void slow_backend_iface_init(GeocodeBackendInterface* iface) {
  iface->forward_search_async = slow_search_async;
  iface->forward_search_finish = slow_search_finish;
}

}  // namespace

// The macro declares the two init functions as static at file scope, so this part has to stand
// outside the unnamed namespace.
G_DEFINE_TYPE_WITH_CODE(SlowBackend, slow_backend, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GEOCODE_TYPE_BACKEND, slow_backend_iface_init))
static void slow_backend_init(SlowBackend*) {}
static void slow_backend_class_init(SlowBackendClass*) {}

namespace {

// A place to teach. A null text leaves that field unset, and located = false makes a place without
// coordinates.
struct Spot {
  const char* name;
  const char* street;
  const char* town;
  const char* country;
  bool located = true;
  double lat = 52.23, lon = 21.01;
};

GeocodePlace* make_place(const Spot& s) {
  GeocodePlace* place = geocode_place_new(s.name ? s.name : "", GEOCODE_PLACE_TYPE_STREET);
  // The constructor is given an empty string, then the name is cleared, so the search meets a
  // place with no name rather than an empty one.
  if (!s.name) geocode_place_set_name(place, nullptr);
  if (s.street) geocode_place_set_street_address(place, s.street);
  if (s.town) geocode_place_set_town(place, s.town);
  if (s.country) geocode_place_set_country(place, s.country);
  if (s.located) {
    GeocodeLocation* where = geocode_location_new(s.lat, s.lon, GEOCODE_LOCATION_ACCURACY_STREET);
    geocode_place_set_location(place, where);
    g_object_unref(where);
  }
  return place;
}

// The table's value destructor: unsetting releases the string a GValue holds, then g_free matches
// the g_new0 that made it.
void free_value(gpointer v) {
  g_value_unset(static_cast<GValue*>(v));
  g_free(v);
}

// Teaches the mock backend the places for `query`.
void teach(GeocodeMockBackend* mock, const char* query, const std::vector<Spot>& spots) {
  // The keys are string literals, so the table gets no key destructor; the values are its own and
  // go with it.
  GHashTable* params = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, free_value);
  GValue* location = g_new0(GValue, 1);
  g_value_init(location, G_TYPE_STRING);
  g_value_set_string(location, query);
  GValue* limit = g_new0(GValue, 1);
  g_value_init(limit, G_TYPE_UINT);
  // The answer is registered under location and limit together, so the limit comes from the shim's
  // own constant rather than a number repeated here.
  g_value_set_uint(limit, shim::places::kMost);
  g_hash_table_insert(params, const_cast<char*>("location"), location);
  g_hash_table_insert(params, const_cast<char*>("limit"), limit);
  GList* places = nullptr;
  for (const Spot& s : spots) places = g_list_append(places, make_place(s));
  geocode_mock_backend_add_forward_result(mock, params, places, nullptr);
  g_list_free_full(places, g_object_unref);
  g_hash_table_unref(params);
}

// A search made from a worker thread, as the app makes it.
std::string from_worker(std::string_view query, GeocodeBackend* backend,
                        std::chrono::milliseconds limit = shim::places::kLimit) {
  std::string answer;
  // The join comes before the answer is read, which makes capturing by reference sound without a
  // lock.
  std::thread([&] { answer = shim::places::search(query, backend, limit); }).join();
  return answer;
}

class Places : public ::testing::Test {
 protected:
  void SetUp() override {
    mock_ = geocode_mock_backend_new();
    g_inner = GEOCODE_BACKEND(mock_);
  }
  void TearDown() override { g_object_unref(mock_); }
  GeocodeMockBackend* mock_ = nullptr;
};

TEST_F(Places, AnswersFromTheBackend) {
  std::vector<std::string> names;
  // The names are complete before a c_str() is taken: growing the vector later would move the
  // strings and leave the Spots with stale pointers.
  for (int i = 0; i < 12; ++i) names.push_back("Place " + std::to_string(i));
  std::vector<Spot> twelve;
  // Latitude i and longitude -i differ from place to place, so a swap of the two or a changed
  // order would show.
  for (int i = 0; i < 12; ++i) twelve.push_back({names[i].c_str(), nullptr, nullptr, nullptr, true, double(i), double(-i)});
  teach(mock_, "many", twelve);
  teach(mock_, "kinds", {
                            {"Palace of Culture", "Plac Defilad 1", "Warszawa", "Polska"},
                            {nullptr, "Main Street 5", "Springfield", nullptr},
                            {"Nameless street only", nullptr, nullptr, nullptr},
                            {nullptr, nullptr, nullptr, nullptr},
                            {"Nowhere on a map", "Road 1", nullptr, nullptr, false},
                        });
  const auto many = nlohmann::json::parse(from_worker("many", GEOCODE_BACKEND(mock_)));
  // Twelve places are taught and the first eight come back, in the backend's order.
  ASSERT_EQ(many.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(many[i]["name"], "Place " + std::to_string(i));
    EXPECT_EQ(many[i]["lat"], double(i));
    EXPECT_EQ(many[i]["lon"], double(-i));
  }
  // Five are taught and four expected: the one without coordinates is left out. A missing name is
  // filled from the address, and with neither both are empty. Comparing parsed JSON ignores key
  // order and spacing.
  EXPECT_EQ(nlohmann::json::parse(from_worker("kinds", GEOCODE_BACKEND(mock_))),
            nlohmann::json::parse(R"([
              {"name": "Palace of Culture", "address": "Plac Defilad 1, Warszawa, Polska", "lat": 52.23, "lon": 21.01},
              {"name": "Main Street 5, Springfield", "address": "Main Street 5, Springfield", "lat": 52.23, "lon": 21.01},
              {"name": "Nameless street only", "address": "", "lat": 52.23, "lon": 21.01},
              {"name": "", "address": "", "lat": 52.23, "lon": 21.01}
            ])"));
  // No match is "[]", and no failure.
  EXPECT_EQ(from_worker("nothing like it", GEOCODE_BACKEND(mock_)), "[]");
}

TEST_F(Places, ALateAnswerIsDroppedAfterTheLimit) {
  teach(mock_, "slow", {{"Late", nullptr, nullptr, nullptr}});
  GeocodeBackend* slow = GEOCODE_BACKEND(g_object_new(slow_backend_get_type(), nullptr));
  // Scaled down, and far apart so a loaded machine cannot blur them: the
  // answer would come long after the limit, and the search is cancelled
  // at the limit instead of waited for.
  g_delay_ms = 6000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(from_worker("slow", slow, std::chrono::milliseconds(300)), "[]");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the search waited its 300 ms; the upper one, well under the 6000 ms
  // delay, that it did not wait for the answer.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  // In time, the same backend answers.
  g_delay_ms = 10;
  EXPECT_EQ(nlohmann::json::parse(from_worker("slow", slow, std::chrono::milliseconds(1000)))[0]["name"], "Late");
  g_object_unref(slow);
}

TEST_F(Places, AServerThatCannotBeReachedAnswersNothing) {
  // Port 9 (discard) on loopback: nobody listens there.
  GeocodeNominatim* server = geocode_nominatim_new("http://127.0.0.1:9/", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(from_worker("Warsaw", GEOCODE_BACKEND(server)), "[]");
  // rfind with position 0 matches at the very start or not at all, so this asks whether the output
  // begins with the prefix.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Corvane: place search: ", 0), 0u);
  g_object_unref(server);
}

TEST_F(Places, TheMainThreadAndNoBackendAnswerAtOnce) {
  teach(mock_, "here", {{"Here", nullptr, nullptr, nullptr}});
  EXPECT_EQ(shim::places::search("here", GEOCODE_BACKEND(mock_)), "[]");
  // "here" has been taught, so an empty answer alone could not tell a refusal from a miss; the
  // empty query log shows that the backend was not asked.
  EXPECT_EQ(geocode_mock_backend_get_query_log(mock_)->len, 0u);
  EXPECT_EQ(from_worker("here", nullptr), "[]");
}

// A build that names no server asks geocode-glib's own default service; a
// named one is asked at its address. Nothing is sent in making either.
TEST(PlaceServer, TheBuildsServerOrGeocodeGlibsDefault) {
  GeocodeNominatim* gnome = geocode_nominatim_get_gnome();
  GeocodeBackend* fallback = shim::places::server_at("");
  // The same object is expected, not merely an equal one. Each call handed out a reference, so
  // both are dropped below.
  EXPECT_EQ(fallback, GEOCODE_BACKEND(gnome));
  g_object_unref(fallback);
  g_object_unref(gnome);
  const struct {
    const char* address;
  } cases[] = {{"https://nominatim.example.org/"}, {"http://127.0.0.1:9/"}};
  for (const auto& c : cases) {
    GeocodeBackend* named = shim::places::server_at(c.address);
    ASSERT_TRUE(GEOCODE_IS_NOMINATIM(named));
    gchar* base = nullptr;
    // g_object_get returns a copy of the string, which the caller frees.
    g_object_get(named, "base-url", &base, nullptr);
    EXPECT_STREQ(base, c.address);
    g_free(base);
    g_object_unref(named);
  }
  EXPECT_NE(shim::places::server(), nullptr);
}

}  // namespace
