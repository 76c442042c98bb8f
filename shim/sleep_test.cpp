// Runs under scripts/with-display: the session bus stands in for the
// system bus, and a second connection on it plays logind.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "shim/cv.h"
#include "shim/day_change.h"
#include "shim/testing/bus_service.h"

namespace {

std::vector<bool> g_sleeps;
int g_days = 0;

void on_sleep(bool sleeping) { g_sleeps.push_back(sleeping); }
void on_day() { ++g_days; }

void run_until(const std::function<bool()>& done) {
  const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

TEST(Sleep, PrepareForSleepFromLogindReachesTheSleepAndDayCallbacks) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr) << "run under scripts/with-display";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);

  cv_on_sleep(on_sleep);
  cv_on_day_change(on_day);
  GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  ASSERT_NE(system, nullptr);
  // A round trip after the subscription: the bus has the match rule.
  GVariant* id = g_dbus_connection_call_sync(system, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);

  // The fake logind: its own connection, owning logind's name.
  GDBusConnection* logind = shim_testing::own_session_connection();
  ASSERT_NE(logind, nullptr);
  ASSERT_TRUE(shim_testing::request_name(logind, "org.freedesktop.login1"));

  for (gboolean sleeping : {gboolean{TRUE}, gboolean{FALSE}}) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "PrepareForSleep",
                                              g_variant_new("(b)", sleeping), nullptr));
  }
  g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  run_until([] { return g_sleeps.size() >= 2 && g_days >= 1; });
  EXPECT_EQ(g_sleeps, (std::vector<bool>{true, false}));
  // Only the wake is a possible new day.
  EXPECT_EQ(g_days, 1);

  // A signal of the same name from someone else is not logind's.
  GDBusConnection* other = shim_testing::own_session_connection();
  ASSERT_NE(other, nullptr);
  g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
  g_dbus_connection_flush_sync(other, nullptr, nullptr);
  const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 5;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(g_sleeps.size(), 2u);

  g_object_unref(other);
  g_object_unref(logind);
  g_object_unref(system);
}

}  // namespace
