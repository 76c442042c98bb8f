/*
 * Passes logind's sleep signal on to listeners. The first listen call subscribes on_signal to the
 * system bus, and on_signal then calls each stored listener with the flag; g_lock guards the list,
 * since listen may add to it from another thread.
 */
#include "shim/sleep.h"

#include <gio/gio.h>

#include <mutex>
#include <vector>

#include "shim/cv.h"
#include "shim/log.h"

namespace shim::sleep {
namespace {

std::mutex g_lock;
std::vector<std::function<void(bool)>> g_listeners;

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer) {
  // g_variant_get needs a value that matches its format, so other shapes are dropped.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  // Called from a copy, outside the lock: a listener that itself calls listen would otherwise lock
  // g_lock twice.
  std::vector<std::function<void(bool)>> listeners;
  {
    std::lock_guard lock(g_lock);
    listeners = g_listeners;
  }
  for (auto& l : listeners) l(sleeping != FALSE);
}

void subscribe() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    log("sleep", error->message);
    g_error_free(error);
    return;
  }
  // Delivered on the default main context, the main thread's, since no
  // caller pushes a context of its own. The bus keeps the connection.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
}

}  // namespace

void listen(std::function<void(bool)> listener) {
  static std::once_flag once;
  {
    std::lock_guard lock(g_lock);
    g_listeners.push_back(std::move(listener));
  }
  // Comes after the push, so the first signal finds its listener.
  std::call_once(once, subscribe);
}

}  // namespace shim::sleep

extern "C" void cv_on_sleep(void (*callback)(bool)) {
  if (!callback) return;
  shim::sleep::listen([callback](bool sleeping) { callback(sleeping); });
}
