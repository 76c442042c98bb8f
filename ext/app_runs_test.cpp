// The app counts as running exactly while its application id owns its name
// on the session bus (run under scripts/with-display, which gives the test
// a bus of its own).
#include "ext/desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

guint32 call_u(GDBusConnection* bus, const char* method, GVariant* args) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return 0;
  guint32 out = 0;
  g_variant_get(reply, "(u)", &out);
  g_variant_unref(reply);
  return out;
}

TEST(Desktop, TheAppRunsWhileItsNameIsOwned) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr) << "no session bus";
  const ext::Desktop desktop = ext::real_desktop();
  EXPECT_FALSE(desktop.app_runs());
  // 1: this connection became the primary owner.
  ASSERT_EQ(call_u(bus, "RequestName", g_variant_new("(su)", CORVANE_APP_ID, 0u)), 1u);
  EXPECT_TRUE(desktop.app_runs());
  ASSERT_EQ(call_u(bus, "ReleaseName", g_variant_new("(s)", CORVANE_APP_ID)), 1u);
  EXPECT_FALSE(desktop.app_runs());
  g_object_unref(bus);
}

}  // namespace
