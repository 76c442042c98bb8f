#include "ext/desktop.h"

#include <gio/gio.h>

namespace ext {
namespace {

// No session bus, or no answer, reads as "not running": the reminder
// sentence then says when the reminder takes effect, which is never wrong.
bool app_runs() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", CORVANE_APP_ID), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool open_uri(const char* uri) { return g_app_info_launch_default_for_uri(uri, nullptr, nullptr); }

}  // namespace

Desktop real_desktop() { return Desktop{&app_runs, &open_uri}; }

}  // namespace ext
