// The owner check before the recovery words are shown: polkit asks the
// user's authentication agent for the action "<app id>.show-recovery-words"
// (installed with the app, default auth_self). An app of an older version
// still running after an upgrade asks for the action under the name it
// was built with; polkit knows only the installed one and answers the
// others with an error, which is a missing action here (-1), so that app
// says what it always said when the action is not installed.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "shim/cv.h"
#include "shim/hop.h"
#include "shim/owner.h"

#ifndef CORVANE_OWNER_ACTION
#error "CORVANE_OWNER_ACTION comes from the build: the app id's show-recovery-words action"
#endif

namespace {

constexpr unsigned kGiveUpMs = 120'000;
std::atomic<unsigned> g_give_up_ms{kGiveUpMs};

constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
// How long a withdrawal waits for polkit to take it before the check stops
// waiting on its own.
constexpr int kWithdrawMs = 5'000;

struct Check {
  GMainLoop* loop;
  GDBusConnection* bus;
  GCancellable* cancel;
  std::string id;  // the cancellation id polkit knows the check by
  GVariant* reply = nullptr;
  bool failed = false;
};

// The checks in flight, so that another thread can withdraw them.
struct InFlight {
  std::mutex mutex;
  std::vector<Check*> checks;
  unsigned next = 0;
};

InFlight& in_flight() {
  static auto* f = new InFlight();
  return *f;
}

// Asks polkit to withdraw the check of `id` (it dismisses the agent's
// prompt and answers the check "cancelled"), then stops the wait here,
// also when polkit does not answer. Blocks for at most kWithdrawMs.
void withdraw(GDBusConnection* bus, GCancellable* cancel, const std::string& id) {
  GVariant* done = g_dbus_connection_call_sync(bus, kAuthority, kAuthorityPath, kAuthorityInterface,
                                               "CancelCheckAuthorization", g_variant_new("(s)", id.c_str()), nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, kWithdrawMs, nullptr, nullptr);
  if (done) g_variant_unref(done);
  g_cancellable_cancel(cancel);
}

// Time up, or quitting, on the check's own thread, which must not block:
// the wait here stops at once, and a thread of its own asks polkit to
// withdraw the prompt. Once per check.
void give_up(Check& check, bool& given_up) {
  if (given_up) return;
  given_up = true;
  struct Job {
    GDBusConnection* bus;
    GCancellable* cancel;
    std::string id;
  };
  auto* job = new Job{G_DBUS_CONNECTION(g_object_ref(check.bus)), G_CANCELLABLE(g_object_ref(check.cancel)), check.id};
  g_cancellable_cancel(check.cancel);
  GThread* thread = g_thread_new(
      "corvane-withdraw",
      [](gpointer data) -> gpointer {
        auto* j = static_cast<Job*>(data);
        withdraw(j->bus, j->cancel, j->id);
        g_object_unref(j->bus);
        g_object_unref(j->cancel);
        delete j;
        return nullptr;
      },
      job);
  g_thread_unref(thread);
}

bool withdrawn_by_polkit(const GError* error) {
  if (!g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  const bool cancelled = name && g_str_equal(name, "org.freedesktop.PolicyKit1.Error.Cancelled");
  g_free(name);
  return cancelled;
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<Check*>(data);
  GError* error = nullptr;
  check->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error) {
    // A withdrawn check (Cancel, time up, or quitting), stopped here or by
    // polkit, is a "no"; anything else means polkit or the action is not
    // there.
    check->failed = !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !withdrawn_by_polkit(error);
    g_error_free(error);
  }
  g_main_loop_quit(check->loop);
}

}  // namespace

namespace shim::owner {

void set_give_up_ms(unsigned ms) { g_give_up_ms.store(ms ? ms : kGiveUpMs); }

const char* action() { return CORVANE_OWNER_ACTION; }

}  // namespace shim::owner

extern "C" {

void cv_cancel_owner(void) {
  struct Held {
    GDBusConnection* bus;
    GCancellable* cancel;
    std::string id;
  };
  std::vector<Held> held;
  {
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    for (const Check* c : f.checks)
      held.push_back({G_DBUS_CONNECTION(g_object_ref(c->bus)), G_CANCELLABLE(g_object_ref(c->cancel)), c->id});
  }
  for (Held& h : held) {
    withdraw(h.bus, h.cancel, h.id);
    g_object_unref(h.cancel);
    g_object_unref(h.bus);
  }
}

int32_t cv_confirm_owner(const char* reason) {
  (void)reason;  // polkit shows the action's own message
  return shim::owner::confirm(shim::owner::action());
}

}

namespace shim::owner {

int32_t confirm(const char* action) {
  if (shim::quitting()) return 0;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) return -1;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  InFlight& f = in_flight();
  Check check{g_main_loop_new(context, FALSE), bus, cancel, {}};

  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
  g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(0));
  {
    std::lock_guard lock(f.mutex);
    check.id = "corvane-" + std::to_string(getpid()) + "-" + std::to_string(++f.next);
    f.checks.push_back(&check);
  }
  g_dbus_connection_call(bus, kAuthority, kAuthorityPath, kAuthorityInterface, "CheckAuthorization",
                         g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject,
                                       action, nullptr, 1u, check.id.c_str()),
                         G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancel, answered, &check);

  // A prompt nobody answers must not hold the caller for good: give up
  // after two minutes, and at once when the app quits; either way the
  // prompt is withdrawn, so that it does not stay on screen.
  struct Watch {
    Check& check;
    bool given_up = false;
  } watch{check};
  GSource* time_up = g_timeout_source_new(g_give_up_ms.load());
  g_source_set_callback(
      time_up,
      [](gpointer w) -> gboolean {
        auto* watch = static_cast<Watch*>(w);
        give_up(watch->check, watch->given_up);
        return G_SOURCE_REMOVE;
      },
      &watch, nullptr);
  g_source_attach(time_up, context);
  GSource* quit_watch = g_timeout_source_new(100);
  g_source_set_callback(
      quit_watch,
      [](gpointer w) -> gboolean {
        auto* watch = static_cast<Watch*>(w);
        if (shim::quitting()) give_up(watch->check, watch->given_up);
        return G_SOURCE_CONTINUE;
      },
      &watch, nullptr);
  g_source_attach(quit_watch, context);

  g_main_loop_run(check.loop);
  {
    std::lock_guard lock(f.mutex);
    std::erase(f.checks, &check);
  }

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

}  // namespace shim::owner
