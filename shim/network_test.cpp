// cv_on_network against a fake network monitor: GIO's monitor extension
// point gets one of ours, chosen through GIO_USE_NETWORK_MONITOR before
// the platform layer takes the default monitor on its network thread.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "shim/cv.h"

namespace {

// The monitor made on the network thread, and that thread's context.
struct FakeMonitor {
  GObject parent;
  // Starts FALSE, since GObject hands out zeroed instances; set() is what changes it afterwards.
  gboolean available;
};
struct FakeMonitorClass {
  GObjectClass parent_class;
};

// Written on the network thread and read by the test's, hence atomic. The pointer holds no
// reference of its own.
std::atomic<FakeMonitor*> g_monitor{nullptr};
std::atomic<GMainContext*> g_context{nullptr};

GType fake_monitor_get_type();
void fake_monitor_iface_init(GNetworkMonitorInterface*) {}
gboolean fake_monitor_initable_init(GInitable*, GCancellable*, GError**) { return TRUE; }
void fake_monitor_initable_iface_init(GInitableIface* iface) { iface->init = fake_monitor_initable_init; }
// GNetworkMonitor has GInitable as a prerequisite, so the initable interface is added first. Its
// init has nothing to prepare and reports success.
G_DEFINE_TYPE_WITH_CODE(FakeMonitor, fake_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, fake_monitor_initable_iface_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, fake_monitor_iface_init))

void fake_monitor_init(FakeMonitor* self) {
  // The reference taken here is kept, so the context stays valid for on_monitor_thread().
  g_context.store(g_main_context_ref_thread_default());
  g_monitor.store(self);
}

// The ids are those class_init gives the overridden properties: 1 available, 2 metered, 3
// connectivity. Both 1 and 3 derive from the one flag, so they can't disagree.
void fake_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<FakeMonitor*>(object);
  if (id == 1) g_value_set_boolean(value, self->available);
  if (id == 2) g_value_set_boolean(value, FALSE);
  if (id == 3) g_value_set_enum(value, self->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
}

void fake_monitor_class_init(FakeMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = fake_monitor_get_property;
  g_object_class_override_property(object, 1, "network-available");
  g_object_class_override_property(object, 2, "network-metered");
  g_object_class_override_property(object, 3, "connectivity");
}

std::mutex g_mutex;
std::vector<std::pair<bool, std::thread::id>> g_reports;

void on_network(bool up) {
  std::lock_guard lock(g_mutex);
  g_reports.emplace_back(up, std::this_thread::get_id());
}

// Hands out a copy, so the caller can look through it without the lock while the network thread
// goes on appending.
std::vector<std::pair<bool, std::thread::id>> reports() {
  std::lock_guard lock(g_mutex);
  return g_reports;
}

template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try, so a condition that came true during the final sleep still counts.
  return done();
}

// Changes the fake's state on its own thread, as a real monitor does.
void on_monitor_thread(gboolean (*change)(gpointer)) { g_main_context_invoke(g_context.load(), change, nullptr); }

gboolean set(bool up) {
  FakeMonitor* m = g_monitor.load();
  // The flag changes before the signal goes out, so a handler that reads the properties sees the
  // new state.
  m->available = up;
  g_signal_emit_by_name(m, "network-changed", gboolean(up));
  return G_SOURCE_REMOVE;
}
gboolean add_default_route(gpointer) { return set(true); }
gboolean drop_routes(gpointer) { return set(false); }

TEST(Network, TheMonitorsChangesReachTheCallbackOnTheNetworkThread) {
  // GIO registers its extension points only when it first needs one;
  // registering again later finds this one.
  g_io_extension_point_register(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, fake_monitor_get_type(), "corvane-fake",
                                 1000);
  g_setenv("GIO_USE_NETWORK_MONITOR", "corvane-fake", TRUE);

  cv_on_network(on_network);
  // set() follows the monitor pointer unchecked, so the test goes on only once the fake has been
  // made.
  ASSERT_TRUE(eventually([] { return g_monitor.load() && g_context.load(); }));

  on_monitor_thread(add_default_route);
  ASSERT_TRUE(eventually([] { return !reports().empty() && reports().back().first; }));
  on_monitor_thread(drop_routes);
  ASSERT_TRUE(eventually([] { return !reports().back().first; }));

  for (const auto& [up, thread] : reports()) EXPECT_NE(thread, std::this_thread::get_id()) << up;
  // The fake starts unavailable; a report of that first state would stand in front as false.
  EXPECT_TRUE(reports().front().first);

  // Registering again replaces the callback.
  static std::atomic<int> g_second{0};
  cv_on_network([](bool) { ++g_second; });
  // Counted after the swap: a new entry from here on would mean the first callback still runs.
  const std::size_t before = reports().size();
  on_monitor_thread(add_default_route);
  ASSERT_TRUE(eventually([] { return g_second.load() > 0; }));
  EXPECT_EQ(reports().size(), before);
}

}  // namespace
