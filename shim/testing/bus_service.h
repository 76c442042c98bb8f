// Tests play a bus service (a notification server, polkit, logind, the
// keyring's prompter) on a connection of their own, so the code under test
// reaches it as it would reach another process. Header only, like the fakes
// that use it.
#pragma once

#include <gio/gio.h>

namespace shim_testing {

// A connection of its own to the test's session bus (the one named by
// DBUS_SESSION_BUS_ADDRESS, never one started on demand), or null.
inline GDBusConnection* own_session_connection() {
  const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return nullptr;
  return g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Asks for a well-known name without queueing; true when this connection
// became its primary owner.
inline bool request_name(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code == 1;
}

// Serves the first interface of `xml` at `path`, with `vtable` called for
// each method on the thread whose default context was current here.
inline void serve_object(GDBusConnection* bus, const char* xml, const char* path,
                         const GDBusInterfaceVTable* vtable, gpointer data) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_dbus_connection_register_object(bus, path, info->interfaces[0], vtable, data, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

inline void close_connection(GDBusConnection* bus) {
  if (!bus) return;
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace shim_testing
