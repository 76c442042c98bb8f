// A notification server for tests: owns org.freedesktop.Notifications on
// the session bus (the test's own, under scripts/with-display) from a
// thread and connection of its own, records Notify and CloseNotification,
// and sends ActionInvoked when told. Header only, so a test program or a
// small stand-alone server can both use it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shim/testing/bus_service.h"

namespace shim_testing {

// Answers notification calls from the session bus on a second thread and keeps what it received
// for the test to read. The constructor starts that thread and returns once the bus name has been
// asked for. Calls are then handled there, and Notify and CloseNotification are recorded under a
// mutex. The test thread takes copies of the records and can send a signal back over the same
// connection, until the destructor ends the loop and joins the thread.
struct Notified {
  std::uint32_t id = 0;
  std::uint32_t replaces = 0;
  std::string title;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
  std::map<std::string, std::string> hints;  // printed GVariants
};

class FakeNotifications {
 public:
  explicit FakeNotifications(std::vector<std::string> caps = {"actions", "body", "body-markup"})
      : caps_(std::move(caps)) {
    // Started in the body, when the members declared after thread_ are constructed too, because
    // run() uses them.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // ready_ is also set when there is no connection or the name was refused, so the wait ends
    // then too and a test has to check owned().
    changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeNotifications() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    // run() closes the connection and frees its loop and context before it returns, so the members
    // outlive the thread's use of them.
    thread_.join();
  }
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  bool owned() const { return owned_; }
  std::vector<Notified> notified() {
    std::lock_guard lock(mutex_);
    return notified_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Waits until `count` notifications came (or `limit` passed), while the
  // caller's main context is iterated by `pump`.
  template <class Pump>
  bool wait_notified(std::size_t count, Pump pump, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // Polls rather than waiting on changed_, since the caller's main context may need to run
    // meanwhile. The deadline is checked only between pumps, so a pump that blocks stretches the
    // limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (notified().size() >= count) return true;
      pump();
    }
    // Counts once more for a notification that came during the last pump, or when a zero limit
    // skipped the loop.
    return notified().size() >= count;
  }
  void invoke(std::uint32_t id, const std::string& action) {
    emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "</interface></node>";

  void emit(const char* name, GVariant* args) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  name, args, nullptr);
    // Emitting only queues the signal; the flush blocks until it has been written to the
    // connection.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FakeNotifications*>(data);
    const std::string m = method;
    if (m == "GetServerInformation") {
      return g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "corvane", "1", "1.2"));
    }
    if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const std::string& c : self->caps_) g_variant_builder_add(&b, "s", c.c_str());
      return g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &b));
    }
    if (m == "Notify") return self->notify(params, call);
    if (m == "CloseNotification") {
      std::uint32_t id = 0;
      g_variant_get(params, "(u)", &id);
      {
        // Recorded before the reply, so a client that has its answer finds the id in closed(). The
        // lock ends before the signal's flush, which would otherwise hold up readers.
        std::lock_guard lock(self->mutex_);
        self->closed_.push_back(id);
      }
      g_dbus_method_invocation_return_value(call, nullptr);
      return self->emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  void notify(GVariant* params, GDBusMethodInvocation* call) {
    Notified n;
    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    gint32 timeout = 0;
    // The & forms borrow their strings from params; the two iterators are allocated and have to be
    // freed below.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &n.replaces, &icon, &title, &body, &actions, &hints,
                  &timeout);
    n.title = title;
    n.body = body;
    const gchar* a = nullptr;
    while (g_variant_iter_next(actions, "&s", &a)) n.actions.emplace_back(a);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      // GVariant text form without type annotations: a string hint mail is kept with its quotes,
      // as 'mail'.
      gchar* printed = g_variant_print(value, FALSE);
      n.hints[key] = printed;
      g_free(printed);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      std::lock_guard lock(mutex_);
      // A replacement keeps the id it names but is still appended as a new record. From the start,
      // replaces 0 gives id 1, then replaces 1 gives 1 again, and the next replaces 0 gives 2.
      n.id = n.replaces ? n.replaces : ++last_id_;
      notified_.push_back(n);
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", n.id));
  }

  void run() {
    context_ = g_main_context_new();
    // Must precede serve_object: GDBus calls the vtable in the context that is thread-default at
    // registration, and loop_ runs this one.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = shim_testing::own_session_connection();
    if (bus_) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so a client that sees the name owned finds the
      // object there.
      serve_object(bus_, kXml, "/org/freedesktop/Notifications", &vtable, this);
      owned_ = request_name(bus_, "org.freedesktop.Notifications");
    }
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex after context_, loop_, bus_ and owned_, so the constructor's thread
      // sees their values once its wait ends.
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    close_connection(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::vector<std::string> caps_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::uint32_t last_id_ = 0;
  std::vector<Notified> notified_;
  std::vector<std::uint32_t> closed_;
};

}  // namespace shim_testing
