// The owner check before the recovery words are shown: polkit asks the
// user's authentication agent for the action "<group>.show-recovery-words"
// (installed with the app, default auth_self).
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "shim/cv.h"
#include "shim/hop.h"
#include "shim/owner.h"

namespace {

constexpr unsigned kGiveUpMs = 120'000;
std::atomic<unsigned> g_give_up_ms{kGiveUpMs};

struct Check {
  GMainLoop* loop;
  GVariant* reply = nullptr;
  bool failed = false;
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<Check*>(data);
  GError* error = nullptr;
  check->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error) {
    // A cancelled check (time up, or quitting) is a "no"; anything else
    // means polkit or the action is not there.
    check->failed = !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
  }
  g_main_loop_quit(check->loop);
}

}  // namespace

namespace shim::owner {

void set_give_up_ms(unsigned ms) { g_give_up_ms.store(ms ? ms : kGiveUpMs); }

}  // namespace shim::owner

extern "C" {

int32_t cv_confirm_owner(const char* reason) {
  (void)reason;  // polkit shows the action's own message
  if (shim::quitting()) return 0;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) return -1;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  Check check{g_main_loop_new(context, FALSE)};

  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
  g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(0));
  g_dbus_connection_call(bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                         "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
                         g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject,
                                       CORVANE_GROUP ".show-recovery-words", nullptr, 1u, ""),
                         G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancel, answered, &check);

  // A prompt nobody answers must not hold the caller for good: give up
  // after two minutes, and at once when the app quits.
  GSource* time_up = g_timeout_source_new(g_give_up_ms.load());
  g_source_set_callback(
      time_up, [](gpointer c) -> gboolean { g_cancellable_cancel(static_cast<GCancellable*>(c)); return G_SOURCE_REMOVE; }, cancel,
      nullptr);
  g_source_attach(time_up, context);
  GSource* quit_watch = g_timeout_source_new(100);
  g_source_set_callback(
      quit_watch,
      [](gpointer c) -> gboolean {
        if (shim::quitting()) g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_CONTINUE;
      },
      cancel, nullptr);
  g_source_attach(quit_watch, context);

  g_main_loop_run(check.loop);

  g_source_destroy(time_up);
  g_source_unref(time_up);
  g_source_destroy(quit_watch);
  g_source_unref(quit_watch);
  int32_t answer = check.failed ? -1 : 0;
  if (check.reply) {
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    g_variant_get(check.reply, "((bb@a{ss}))", &authorized, &challenge, nullptr);
    // A challenge coming back means polkit would ask, but no agent runs
    // in this session to show the prompt.
    answer = authorized ? 1 : challenge ? -2 : 0;
    g_variant_unref(check.reply);
  }
  g_main_loop_unref(check.loop);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(bus);
  return answer;
}

}
