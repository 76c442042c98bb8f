/*
 * Answers test requests over a Unix socket, one JSON object per line, by calling into the running
 * app on the GLib main loop. start_control opens the socket, on_incoming makes a Connection for
 * each client, and read_next and on_line take turns reading a line and passing it to handle. Most
 * requests are answered before handle returns, but scripts and snapshots answer later from js_done
 * and snap_done, which hold their own reference to the Connection. The list of sync requests is
 * filled from a trace callback and so has a mutex of its own.
 */
#include "app/desktop/control.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sync/thread_plan.h"
#include "app/desktop/app.h"
#include "app/desktop/menus.h"
#include "app/desktop/panel_anchor.h"
#include "app/commands/shortcut.h"
#include "app/json/writer.h"
#include "core/base/dates.h"
#include "shim/notify.h"

// The X headers last: they define names (Status, None) that other
// headers use.
#include <gdk/gdkx.h>

namespace app::desktop {

namespace {

using Json = nlohmann::json;

struct Connection {
  App* app;
  GSocketConnection* socket;
  GDataInputStream* in;
  // Borrowed from `socket`, so unref releases the other two streams' owners but not this one.
  GOutputStream* out;
  // One reference belongs to the read loop, and each script or snapshot under way adds another. A
  // plain int will do because the callbacks that change it run on the main loop.
  int refs = 1;
};

// Whoever finishes last frees the connection: if the client hangs up while a script runs, the read
// loop gives up its reference first and js_done can still use the struct.
void unref(Connection* c) {
  if (--c->refs > 0) return;
  g_object_unref(c->in);
  g_object_unref(c->socket);
  delete c;
}

// The newline ends the answer, so `line` must hold no raw newline itself; JSON text has them
// escaped. The write blocks until the whole line is taken, which keeps two answers from mixing.
void send(Connection* c, const std::string& line) {
  std::string text = line + "\n";
  g_output_stream_write_all(c->out, text.data(), text.size(), nullptr, nullptr, nullptr);
}

// `value` goes in as it stands and must already be JSON, so ok("null") gives {"ok":null}. err
// takes plain text and quotes it.
std::string ok(const std::string& value) { return "{\"ok\":" + value + "}"; }
std::string err(const std::string& why) { return "{\"err\":" + json::quoted(why) + "}"; }

// Carries the reference that handle took for the script; js_done gives it back.
struct JsCall {
  Connection* c;
};

// Runs when the script's promise has settled. A script that throws gives no value but a GError,
// whose message becomes the err answer.
void js_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    send(call->c, err(error ? error->message : "no value"));
    if (error) g_error_free(error);
  } else {
    // undefined has no JSON form, so a script that returns nothing answers null.
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    send(call->c, ok(text ? text : "null"));
    g_free(text);
    g_object_unref(value);
  }
  // Only after the answer is sent, since this may be the last reference.
  unref(call->c);
  delete call;
}

// Keeps its own copy of the path, because the parsed request is gone by the time the snapshot is
// ready.
struct Snap {
  Connection* c;
  std::string path;
};

// Answers only once the PNG is written, so a client that reads ok can open the file at once.
void snap_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* snap = static_cast<Snap*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    send(snap->c, err(error ? error->message : "no snapshot"));
    if (error) g_error_free(error);
  } else {
    const cairo_status_t s = cairo_surface_write_to_png(surface, snap->path.c_str());
    send(snap->c, s == CAIRO_STATUS_SUCCESS ? ok("null") : err(cairo_status_to_string(s)));
    cairo_surface_destroy(surface);
  }
  unref(snap->c);
  delete snap;
}

// A missing key and a value that is not a string both give the fallback: {"window":5} means the
// same as no window at all.
std::string text_at(const Json& j, const char* key, const char* fallback = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The application menu as the keyboard sees it: whether it is open and the
// deepest item selected in it.
void menu_state(json::Writer& w, GtkWindow* main) {
  GtkMenuButton* button = app_menu_button(main);
  GtkWidget* menu = button ? GTK_WIDGET(gtk_menu_button_get_popup(button)) : nullptr;
  w.key("menu").begin_object().key("open").boolean(menu && gtk_widget_get_visible(menu));
  const char* selected = "";
  // Each turn notes the label of the selected item and goes down into its submenu. The walk ends
  // at a closed menu, an item without a submenu or a menu with nothing selected; in that last case
  // the parent item's label stays as the answer.
  while (menu && GTK_IS_MENU_SHELL(menu) && gtk_widget_get_visible(menu)) {
    GtkWidget* item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    if (!item || !GTK_IS_MENU_ITEM(item)) break;
    if (const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item))) selected = text;
    menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  }
  w.key("selected").text(selected).end_object();
}

// Reads everything afresh from GTK and the app on each call, so a test can poll it until a value
// changes. Per-window values come first under "windows", then those of the whole app.
std::string state(App& app) {
  json::Writer w;
  w.begin_object().key("windows").begin_object();
  for (const std::string& label : app.windows().labels()) {
    WebKitWebView* view = app.windows().view(label);
    const char* uri = webkit_web_view_get_uri(view);
    const char* title = gtk_window_get_title(app.windows().window(label));
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(app.windows().window(label), &width, &height);
    gtk_window_get_position(app.windows().window(label), &x, &y);
    w.key(label).begin_object();
    w.key("visible").boolean(app.windows().visible(label));
    w.key("loaded").boolean(app.windows().loaded(label));
    w.key("uri").text(uri ? uri : "");
    w.key("title").text(title ? title : "");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(app.windows().window(label)));
    // 0 stands for a window that is not realized yet or is not an X11 window.
    w.key("xid").integer(gdk && GDK_IS_X11_WINDOW(gdk) ? std::int64_t(gdk_x11_window_get_xid(gdk)) : 0);
    const Windows::Channel channel = app.windows().channel(label);
    w.key("channel").begin_object().key("open").boolean(channel.open).key("switched").boolean(channel.switched);
    w.key("calls").integer(std::int64_t(channel.calls)).end_object();
    w.key("page_ends").integer(std::int64_t(app.windows().page_ends(label)));
    w.key("rests").integer(std::int64_t(app.windows().rests(label)));
    GtkWidget* widget = GTK_WIDGET(app.windows().window(label));
    GdkRGBA background{};
    webkit_web_view_get_background_color(view, &background);
    // Under X11 a window shows what is behind it only with a visual of
    // its own that has alpha; under Wayland every window has alpha, and
    // it is opaque when what it draws is.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    const bool see_through_visual = GDK_IS_X11_SCREEN(screen) && gdk_screen_get_rgba_visual(screen) &&
                                    gtk_widget_get_visual(widget) == gdk_screen_get_rgba_visual(screen);
    w.key("decorated").boolean(gtk_window_get_decorated(app.windows().window(label)));
    // Both must hold: a page background with full alpha, and a window without the alpha visual.
    w.key("opaque").boolean(background.alpha == 1 && !see_through_visual);
    // Room for "#", six hex digits and the closing zero. Each part runs from 0 to 1 and is
    // rounded: 0.5 gives int(127.5 + 0.5) = 128, written as 80.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", int(background.red * 255 + 0.5),
                  int(background.green * 255 + 0.5), int(background.blue * 255 + 0.5));
    w.key("background").text(colour);
    // Put in unquoted, so panel_anchor_state has to return finished JSON.
    w.key("layer").raw(panel_anchor_state(app.windows().window(label)));
    w.key("width").integer(width).key("height").integer(height).key("x").integer(x).key("y").integer(y);
    GtkWindow* gtk = app.windows().window(label);
    GtkWidget* focus = gtk_window_get_focus(gtk);
    w.key("active").boolean(gtk_window_is_active(gtk));
    w.key("focus").text(focus ? G_OBJECT_TYPE_NAME(focus) : "");
    w.key("focus_visible").boolean(gtk_window_get_focus_visible(gtk));
    w.end_object();
  }
  w.end_object();
  menu_state(w, app.windows().window("main"));
  w.key("quit_pending").boolean(app.state().quit_pending.load());
  w.key("dark_variant").boolean(app.dark_variant());
  w.key("still_running_notices").integer(app.still_running_notices());
  w.key("caret_resting").boolean(app.windows().caret_resting());
  // Without a tray the key is left out, which a test can tell apart from a count of 0.
  if (Tray* tray = app.tray()) w.key("tray_menus").integer(tray->menus_set());
  auto problem = shortcut_problem();
  w.key("shortcut_problem").text(problem);
  w.end_object();
  return w.take();
}

// The sync requests the background made, in order, for tests of the
// change watcher; kept from the control socket's start.
std::mutex g_requests_mutex;
// The trace callback set in start_control appends here and background_state reads, both under the
// mutex. Nothing removes entries, so a test has to compare with an earlier answer to see what is
// new.
std::vector<std::string> g_requests;

// The lock covers only the copying of the list; the ticker is asked after it is released.
std::string background_state(App& app) {
  json::Writer w;
  w.begin_object().key("sync").begin_array();
  {
    std::lock_guard lock(g_requests_mutex);
    for (const std::string& r : g_requests) w.text(r);
  }
  w.end_array().key("ticker").boolean(app.background().get().ticker_running()).end_object();
  return w.take();
}

// A key pressed and let go as the keyboard gives it, through GTK to the
// page: the page's own default actions (Tab moving the focus) run, as no
// event made in the page could make them.
std::string press_key(WebKitWebView* view, const std::string& name, bool shift, bool control) {
  // GDK gives VoidSymbol for a name it does not know.
  guint keyval = gdk_keyval_from_name(name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return err("no key " + name);
  // A keyboard sends Shift+Tab as ISO_Left_Tab, and GTK binds moving the focus back to that key.
  // No other key is translated: "a" with shift keeps the keyval of "a", so a capital has to be
  // named "A".
  if (shift && keyval == GDK_KEY_Tab) keyval = GDK_KEY_ISO_Left_Tab;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // There is no GdkWindow before the toplevel is realized, and a key event needs one.
  GdkWindow* window = gtk_widget_get_window(top);
  if (!window) return err("the window is not shown");
  // GTK hands a key event to the toplevel, which passes it to its focus widget, so the page must
  // hold the focus to get the key.
  if (!gtk_widget_has_focus(GTK_WIDGET(view))) gtk_widget_grab_focus(GTK_WIDGET(view));
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Looks up which physical key and layout group give this keyval. The first match is used below,
  // or zeros when the layout has none.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free drops a reference to the window, so the event needs one of its own.
    e->key.window = GDK_WINDOW(g_object_ref(window));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = GdkModifierType((shift ? GDK_SHIFT_MASK : 0) | (control ? GDK_CONTROL_MASK : 0));
    e->key.keyval = keyval;
    e->key.hardware_keycode = n > 0 ? guint16(keys[0].keycode) : 0;
    e->key.group = n > 0 ? guint8(keys[0].group) : 0;
    if (keyboard) gdk_event_set_device(e, keyboard);
    // Dispatches at once, but the page handles the key in its web process, so the ok answer does
    // not mean that the page has acted on it yet.
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  g_free(keys);
  return ok("null");
}

// Requests for the whole app come first; those after the view lookup need an existing window,
// "main" unless named. An unknown op with an unknown window is therefore refused for its window.
void handle(Connection* c, const std::string& line) {
  App& app = *c->app;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and fails the
  // next check.
  Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return send(c, err("not a JSON object"));
  const std::string op = text_at(j, "op");
  const std::string window = text_at(j, "window", "main");
  if (op == "state") return send(c, ok(state(app)));
  if (op == "background") return send(c, ok(background_state(app)));
  if (op == "menu") {
    handle_menu_event(app, text_at(j, "id"));
    return send(c, ok("null"));
  }
  if (op == "tray") {
    app.refresh_tray_title();
    return send(c, ok("null"));
  }
  if (op == "clock") {
    auto ms = j.find("ms");
    if (ms == j.end() || !ms->is_number_integer()) return send(c, err("clock takes ms"));
    // The clock moves before the notifier is told, so that it looks at the new time.
    fix_clock(ms->get<std::int64_t>());
    shim::notify::clock_moved();
    return send(c, ok("null"));
  }
  if (op == "event") {
    auto payload = j.find("payload");
    // A missing window means "*" here, not "main", and a missing payload is sent as null.
    app.windows().emit(text_at(j, "name"), text_at(j, "window", "*"),
                       payload == j.end() ? "null" : payload->dump());
    return send(c, ok("null"));
  }
  WebKitWebView* view = app.windows().view(window);
  // Past this check the requests below may use the view without testing it again.
  if (!view) return send(c, err("no window " + window));
  if (op == "js") {
    // Values for the script come as its arguments (text only), not spliced
    // into it: the engine keeps every script text it has run, so a driver
    // sending a new text for each step would grow the page it measures.
    GVariant* given = nullptr;
    if (auto args = j.find("args"); args != j.end()) {
      if (!args->is_object()) return send(c, err("js args are an object of texts"));
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
      for (auto it = args->begin(); it != args->end(); ++it) {
        if (!it.value().is_string()) {
          // A builder that is not ended still owns what was added, so it is cleared before
          // leaving.
          g_variant_builder_clear(&builder);
          return send(c, err("js args are an object of texts"));
        }
        g_variant_builder_add(&builder, "{sv}", it.key().c_str(), g_variant_new_string(it.value().get<std::string>().c_str()));
      }
      // The result is a floating reference, which the WebKit call takes over.
      given = g_variant_builder_end(&builder);
    }
    // Taken after the last early return, so no refusal above has to give it back.
    ++c->refs;
    const std::string body = text_at(j, "body");
    // With no world named, the script runs in the page's own world and sees its globals.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), gssize(body.size()), given, nullptr,
                                                   nullptr, nullptr, js_done, new JsCall{c});
    return;
  }
  if (op == "snapshot") {
    ++c->refs;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 snap_done, new Snap{c, text_at(j, "path")});
    return;
  }
  if (op == "hide") {
    app.windows().hide(window);
    return send(c, ok("null"));
  }
  if (op == "show") {
    app.windows().show(window);
    return send(c, ok("null"));
  }
  if (op == "close") {
    // As the window's close button: a delete event, which the window answers.
    if (GtkWindow* w = app.windows().window(window)) gtk_window_close(w);
    return send(c, ok("null"));
  }
  if (op == "resize") {
    auto width = j.find("width");
    auto height = j.find("height");
    if (width == j.end() || height == j.end() || !width->is_number_integer() || !height->is_number_integer()) {
      return send(c, err("resize takes width and height"));
    }
    gtk_window_resize(app.windows().window(window), width->get<int>(), height->get<int>());
    return send(c, ok("null"));
  }
  if (op == "key") return send(c, press_key(view, text_at(j, "key"), j.value("shift", false), j.value("control", false)));
  if (op == "end-page") {
    webkit_web_view_terminate_web_process(view);
    return send(c, ok("null"));
  }
  send(c, err("unknown op " + op));
}

void read_next(Connection* c);

// A null line means the end of the stream or a failed read; the loop then stops and gives up its
// reference.
void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize size = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &size, nullptr);
  if (!line) return unref(c);  // the test hung up
  handle(c, std::string(line, size));
  g_free(line);
  // The next read starts only after handle returns, so requests begin in the order sent. A slow
  // script's answer can still come after that of a later request.
  read_next(c);
}

void read_next(Connection* c) {
  g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, on_line, c);
}

// The signal only lends the socket, so the Connection takes its own reference. Returning TRUE
// stops other handlers of the signal.
gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  auto* c = new Connection{static_cast<App*>(data), G_SOCKET_CONNECTION(g_object_ref(socket)), nullptr, nullptr};
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(socket));
  read_next(c);
  return TRUE;
}

}  // namespace

namespace {
// Global because the clock function captures nothing, and atomic so that it can be read while
// another thread sets it.
std::atomic<std::int64_t> g_fixed_ms{0};
}  // namespace

// The time is stored before the clock is installed, so the clock never gives the initial 0. It
// stands still until the next call, which just moves it.
void fix_clock(std::int64_t ms) {
  g_fixed_ms.store(ms);
  store::set_clock([] { return g_fixed_ms.load(); });
}

void start_control(App& app) {
  const char* path = g_getenv("CORVANE_CONTROL");
  if (!path || !*path) return;
  // A socket file left by an earlier run that ended is in the way.
  g_unlink(path);
  // Set before the service starts, so requests made ahead of the first client are kept too. `kind`
  // is only a view, hence the copy into a string.
  sync::set_trace([](std::string_view kind) {
    std::lock_guard lock(g_requests_mutex);
    g_requests.emplace_back(kind);
  });
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "control: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  // Each Connection gets this bare pointer, so the app must outlive the service.
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &app);
  g_socket_service_start(service);
  // The service lives as long as the process.
}

}  // namespace app::desktop
