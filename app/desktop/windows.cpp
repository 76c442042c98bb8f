#include "app/desktop/windows.h"

#include <gdk/gdk.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "app/desktop/bridge_script.h"
#include "app/desktop/page_link.h"
#include "app/desktop/panel_anchor.h"
#include "app/desktop/scheme.h"
#include "app/json/writer.h"
#include "core/base/l10n.h"
#include "shim/beside.h"
#include "shim/cv.h"

namespace app::desktop {

namespace {

struct Options {
  std::string_view label;
  std::string_view key;
  int width, height;
  int min_width, min_height;  // 0: none
  int max_width, max_height;  // 0: none
  bool resizable;
  bool decorated;
  bool panel;  // kept above, on every workspace, filled with its page's own colour
};

constexpr Options kOptions[] = {
    {"main", "/index.html", 980, 680, 760, 520, 0, 0, true, true, false},
    {"popover", "/popover.html", 340, 440, 0, 0, 0, 0, false, false, true},
    // Any width from the least that keeps a pane readable: with large text
    // the panes' names need more than the usual width, and their tabs wrap.
    {"settings", "/settings.html", 620, 560, 480, 320, 0, 0, true, true, false},
};

// Whether a GPU can draw for the web engine: a DRM render node. Without
// one its compositing runs on software GL, which takes about half a second
// a frame for the main page (every frame, animations included); the
// engine's own painting without compositing draws the same page in a few
// milliseconds.
bool gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// The panel's page is drawn zoomed by GTK's text scale (large text is
// 1.5): its window grows by the same, so that it holds at large text what
// it holds at the usual size, but never past the screen's work area.
std::pair<int, int> scaled_to_text(int width, int height) {
  GdkScreen* screen = gdk_screen_get_default();
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  const double scale = resolution > 0 ? std::clamp(resolution / 96.0, 1.0, 4.0) : 1.0;
  int w = int(width * scale + 0.5), h = int(height * scale + 0.5);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // A margin round it, as where it is placed.
    constexpr int kMargin = 16;
    w = std::max(std::min(w, area.width - kMargin), width);
    h = std::max(std::min(h, area.height - kMargin), height);
  }
  return {w, h};
}

const Options* options_of(std::string_view label) {
  for (const Options& o : kOptions) {
    if (o.label == label) return &o;
  }
  return nullptr;
}

}  // namespace

struct Windows::Entry {
  Windows* owner = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  bool started = false;  // its page was asked for
  // The last button press on the page, which a drag strip's move uses.
  guint button = 0;
  gint root_x = 0, root_y = 0;
  guint32 time = 0;
  // The event names the current document listens for, and the events
  // kept for it until it does (name, payload), oldest first.
  std::set<std::string, std::less<>> listens;
  std::vector<std::pair<std::string, std::string>> kept;
  // The channel its page's web process asked for, bound to this window
  // whatever the page says. Answers and events use it once the page
  // switched to it; until then they go as script-message replies and
  // scripts.
  std::shared_ptr<page_link::Link> channel;
  bool switched = false;
  std::uint64_t channel_calls = 0;
  std::uint64_t page_ends = 0;
  // How many times its page let go of its garbage after the window hid;
  // cancelled with the window, so a late answer counts nowhere.
  std::uint64_t rests = 0;
  GCancellable* resting = g_cancellable_new();

  ~Entry() {
    g_cancellable_cancel(resting);
    g_object_unref(resting);
  }
};

namespace {

constexpr const char* kAskChannel = "corvane-channel";
constexpr const char* kRest = "corvane-rest";

// After the page's switch to its channel, the last script-run events may
// still be on their way: the page holds what the channel brings until this
// script, queued behind them, has run.
constexpr const char* kFence = "window.__corvaneFence && window.__corvaneFence();";

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// The panel's page is see-through at its round corners and under its
// background layer: the window behind it is filled with the page's own
// colour, opaque, so that with a compositor nothing else shows through it.
void painted_panel(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (!value) return;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    GdkRGBA colour{};
    if (text && gdk_rgba_parse(&colour, text)) {
      colour.alpha = 1;
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(source), &colour);
    }
    g_free(text);
  }
  g_object_unref(value);
}

void paint_panel(WebKitWebView* view) {
  static constexpr std::string_view kAir =
      "getComputedStyle(document.documentElement).getPropertyValue('--air').trim()";
  webkit_web_view_evaluate_javascript(view, kAir.data(), gssize(kAir.size()), nullptr, nullptr, nullptr,
                                      painted_panel, nullptr);
}

// Under Wayland GTK asks the compositor to draw the decorations of a
// window that draws none itself: an undecorated one says it draws its own,
// so that it gets none.
void no_decorations(GtkWidget* widget, gpointer) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk)) gdk_wayland_window_announce_csd(gdk);
#else
  (void)widget;
#endif
}

void run_event(WebKitWebView* view, std::string_view name, std::string_view payload) {
  std::string script = "window.__corvaneEvent && window.__corvaneEvent(";
  script += json::quoted(name);
  script += ",";
  script += payload.empty() ? std::string_view("null") : payload;
  script += ");";
  run_script(view, script);
}

// An event for the page of `e`, through its channel once it switched.
void send_event(Windows::Entry& e, std::string_view name, std::string_view payload) {
  if (!e.switched || !e.channel || !e.channel->open()) return run_event(e.view, name, payload);
  std::string frame = "[";
  frame += json::quoted(name);
  frame += ",";
  frame += payload.empty() ? std::string_view("null") : payload;
  frame += "]";
  e.channel->send(page_link::kEvent, frame);
}

void drop_channel(Windows::Entry& e) {
  e.channel.reset();
  e.switched = false;
}

}  // namespace

// A reply WebKit is waiting for, with the script context its answer is
// made in; answered at most once.
struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~Pending() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

struct Callbacks {
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    std::shared_ptr<Pending> pending(new Pending{webkit_script_message_reply_ref(reply),
                                                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    std::string text;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    e->owner->on_message_(e->label, std::move(text), Respond{[pending](std::initializer_list<std::string_view> parts) {
      std::string json;
      for (auto part : parts) json.append(part);
      JSCValue* answer = jsc_value_new_string(pending->context, json.c_str());
      webkit_script_message_reply_return_value(pending->reply, answer);
      g_object_unref(answer);
    }});
    return TRUE;
  }

  static void frame(Windows::Entry* e, const std::shared_ptr<page_link::Sender>& sender, std::uint32_t id,
                    std::string text) {
    if (id == page_link::kEvent) {
      // The page switched: no script-message reply of it is still due.
      if (!e->switched) run_script(e->view, kFence);
      e->switched = true;
      return;
    }
    ++e->channel_calls;
    // The channel takes its answer on whichever thread it is ready: a
    // task's answer goes out from its worker, not through the main loop.
    Respond respond{[sender, id](std::initializer_list<std::string_view> parts) { sender->send(id, parts); }, true};
    e->owner->on_message_(e->label, std::move(text), std::move(respond));
  }

  // The page's web process asks for a channel for its current document:
  // one end is bound to this window, the other goes back with the reply.
  static gboolean user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), kAskChannel) != 0) return FALSE;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      std::perror("Corvane: window: no channel for the page");
      return FALSE;
    }
    drop_channel(*e);
    // Only the current channel reads: an earlier one is gone with its link.
    e->channel = std::make_shared<page_link::Link>(
        ends[0], page_link::kMostFromPage,
        [e](std::uint32_t id, std::string text) { frame(e, e->channel->sender(), id, std::move(text)); },
        [e](const std::string& why) {
          std::fprintf(stderr, "Corvane: window: the channel of \"%s\" closed: %s\n", e->label.c_str(), why.c_str());
          e->switched = false;
        });
    GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kAskChannel, nullptr, list));
    g_object_unref(list);
    return TRUE;
  }

  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (!uri || !own_page(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;  // the default: use it
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    std::fprintf(stderr, "Corvane: window: the page of \"%s\" ended (%d); loading it again\n", e->label.c_str(),
                 int(reason));
    ++e->page_ends;
    e->loaded = false;
    e->listens.clear();
    drop_channel(*e);
    webkit_web_view_reload(view);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      // A new document: nothing listens until its script says so, and it
      // asks for a channel of its own.
      e->loaded = false;
      e->listens.clear();
      drop_channel(*e);
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    e->loaded = true;
    if (const Options* o = options_of(e->label); o && o->panel) paint_panel(e->view);
    if (e->owner->loaded_cb_) e->owner->loaded_cb_(e->label);
  }

  static gboolean pressed(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    e->button = event->button;
    e->root_x = gint(event->x_root);
    e->root_y = gint(event->y_root);
    e->time = event->time;
    return FALSE;
  }

  static gboolean delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    // Closing the main window keeps the app (and its panel) running.
    auto* e = static_cast<Windows::Entry*>(data);
    gtk_widget_hide(widget);
    if (e->owner->closed_) e->owner->closed_(e->label);
    return TRUE;
  }

  // A hidden page runs no more script of its own for a while, and the
  // engine collects its garbage only as it allocates: what the last
  // drawings let go (the rows and scenes replaced, with the document's
  // nodes they held) would stay in the page for as long as it is hidden.
  // Its web process collects it when told the window hid.
  static void hidden(GtkWidget*, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    if (!e->loaded) return;
    webkit_web_view_send_message_to_page(e->view, webkit_user_message_new(kRest, nullptr), e->resting, rested, e);
  }

  static void rested(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!reply) {
      // The window is gone, or its page's process has no extension.
      g_clear_error(&error);
      return;
    }
    g_object_unref(reply);
    ++static_cast<Windows::Entry*>(data)->rests;
  }

  static gboolean focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    if (e->owner->focus_out_) e->owner->focus_out_(e->label);
    return FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* e = static_cast<Windows::Entry*>(data);
    Windows* owner = e->owner;
    std::string label = e->label;
    owner->entries_.erase(label);  // frees e
  }
};

WebKitWebContext* make_context(const std::string& data_dir, const std::string& cache_dir,
                               pages::Response (*serve)(std::string_view)) {
  const std::string data = data_dir + "/data";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The engine lets go of what a page no longer holds (collected script
  // objects, its caches, freed heap pages) when it feels memory pressure,
  // and by default it reckons pressure against the machine's whole memory,
  // so a page that runs all day keeps growing into that slack. Our pages
  // settle near 100 MB of their own (the main page on the busiest day,
  // after every screen once) and near 40 MB (the others); reckoned against
  // 200 MB, a process tidies up past a third of it and lets go of all it
  // can past half. The engine still looks every 30 s, its default, and
  // never ends a process for its size.
  constexpr guint kPageMemoryLimitMb = 200;
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMb);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // The pages run in a confined process even in tests: a page that
  // misbehaves reaches no file, device or bus of the user.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_scheme(context, serve);
  // The page's end of its channel (a faster way for calls than script
  // messages); a page whose process lacks it uses script messages.
  // An installed app loads the one installed beside it, never one of a
  // build tree.
  const std::string extensions = shim::beside::web_extensions().string();
  if (!extensions.empty()) webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  return context;
}

Windows::Windows(GtkApplication* app, WebKitWebContext* context, std::string l10n, OnMessage on_message)
    : app_(app), context_(context), l10n_(std::move(l10n)), on_message_(std::move(on_message)) {}

Windows::~Windows() {
  while (!entries_.empty()) {
    GtkWindow* w = entries_.begin()->second->window;
    gtk_widget_destroy(GTK_WIDGET(w));  // its destroy handler erases the entry
  }
}

// A window opened from the main one opens centred on it, and no larger than
// the work area of the screen the main window is on.
void Windows::place_over_main(GtkWindow* w, int width, int height) const {
  GtkWindow* main = window("main");
  const bool visible = main && gtk_widget_get_visible(GTK_WIDGET(main));
  GdkWindow* shown = visible ? gtk_widget_get_window(GTK_WIDGET(main)) : nullptr;
  if (!shown) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    return;
  }
  gtk_window_set_transient_for(w, main);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(shown), shown)) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // Room for the title bar and a margin round the window.
    constexpr int kFrame = 48;
    if (area.width > 0 && area.height > 0) {
      gtk_window_set_default_size(w, std::min(width, area.width - kFrame), std::min(height, area.height - kFrame));
    }
  }
}

bool Windows::create(std::string_view label, bool load) {
  const Options* o = options_of(label);
  if (!o || exists(label)) return false;
  auto entry = std::make_unique<Entry>();
  Entry* e = entry.get();
  e->owner = this;
  e->label = std::string(label);
  // Before the first page's process starts, which takes the caret's
  // settings as they are then.
  if (!caret_) {
    caret_ = std::make_unique<CaretRest>(gtk_settings_get_default(), [this] {
      for (auto& [name, shown] : entries_) run_script(shown->view, "window.__corvaneShowCaret && window.__corvaneShowCaret();");
    });
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(Callbacks::message), e);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
  const std::string source = bridge_script(label, l10n_, o->decorated);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  static const bool gpu = gpu_render_node();
  if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (g_getenv("CORVANE_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Callbacks::decide), e);
  g_signal_connect(view, "create", G_CALLBACK(Callbacks::create), e);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Callbacks::terminated), e);
  g_signal_connect(view, "load-changed", G_CALLBACK(Callbacks::load_changed), e);
  g_signal_connect(view, "user-message-received", G_CALLBACK(Callbacks::user_message), e);
  g_signal_connect(view, "button-press-event", G_CALLBACK(Callbacks::pressed), e);

  GtkWidget* window = gtk_application_window_new(app_);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, label == "settings" ? l10n::fill("Settings").c_str() : "Corvane");
  if (o->panel) {
    const auto [width, height] = scaled_to_text(o->width, o->height);
    gtk_window_set_default_size(w, width, height);
  } else {
    gtk_window_set_default_size(w, o->width, o->height);
  }
  gtk_window_set_resizable(w, o->resizable);
  if (o->min_width || o->max_width) {
    GdkGeometry g{};
    int mask = 0;
    if (o->min_width) {
      g.min_width = o->min_width;
      g.min_height = o->min_height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (o->max_width) {
      g.max_width = o->max_width;
      g.max_height = o->max_height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w, nullptr, &g, GdkWindowHints(mask));
  }
  if (!o->decorated) {
    gtk_window_set_decorated(w, FALSE);
    g_signal_connect(window, "realize", G_CALLBACK(no_decorations), nullptr);
  }
  if (o->panel) {
    cv_over_fullscreen(w);
    anchor_panel(w);
  }
  if (label == "settings") place_over_main(w, o->width, o->height);
  if (label == "main") g_signal_connect(window, "delete-event", G_CALLBACK(Callbacks::delete_event), e);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(Callbacks::focus_out), e);
  g_signal_connect(window, "hide", G_CALLBACK(Callbacks::hidden), e);
  g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::destroyed), e);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // A screen reader is told the web view itself has the keyboard when its
  // window comes up, before the page's own focus: it says the window's
  // name there, not nothing.
  if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(view))) {
    atk_object_set_name(accessible, gtk_window_get_title(w));
  }

  caret_->watch(window);
  caret_->watch(GTK_WIDGET(view));

  e->window = w;
  e->view = view;
  entries_.emplace(e->label, std::move(entry));
  if (load) this->load(label);
  if (label == "settings") show(label);
  return true;
}

void Windows::load(std::string_view label) {
  auto it = entries_.find(label);
  if (it == entries_.end() || it->second->started) return;
  Entry& e = *it->second;
  e.started = true;
  webkit_web_view_load_uri(e.view, page_url(options_of(label)->key).c_str());
}

bool Windows::exists(std::string_view label) const { return entries_.find(label) != entries_.end(); }

GtkWindow* Windows::window(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second->window;
}

WebKitWebView* Windows::view(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second->view;
}

bool Windows::loaded(std::string_view label) const {
  auto it = entries_.find(label);
  return it != entries_.end() && it->second->loaded;
}

std::vector<std::string> Windows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, e] : entries_) out.push_back(label);
  return out;
}

bool Windows::visible(std::string_view label) const {
  GtkWindow* w = window(label);
  return w && gtk_widget_get_visible(GTK_WIDGET(w));
}

void Windows::show(std::string_view label) {
  GtkWindow* w = window(label);
  if (!w) return;
  load(label);
  // The page's colour may have changed with its theme since it was drawn.
  if (const Options* o = options_of(label); o && o->panel && loaded(label)) paint_panel(view(label));
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_deiconify(w);
  gtk_window_present(w);
}

void Windows::hide(std::string_view label) {
  if (GtkWindow* w = window(label)) gtk_widget_hide(GTK_WIDGET(w));
}

void Windows::close(std::string_view label) {
  if (GtkWindow* w = window(label)) gtk_widget_destroy(GTK_WIDGET(w));
}

void Windows::emit(std::string_view name, std::string_view target, std::string_view payload) {
  for (const auto& [label, e] : entries_) {
    if (target != "*" && target != label) continue;
    if (e->listens.count(name)) {
      send_event(*e, name, payload);
      continue;
    }
    if (e->kept.size() >= kKept) e->kept.erase(e->kept.begin());
    e->kept.emplace_back(std::string(name), payload.empty() ? std::string("null") : std::string(payload));
  }
}

void Windows::listening(std::string_view label, const std::string& name) {
  auto it = entries_.find(label);
  if (it == entries_.end()) return;
  Entry& e = *it->second;
  if (!e.listens.insert(name).second) return;
  std::vector<std::pair<std::string, std::string>> rest;
  for (auto& [n, payload] : e.kept) {
    if (n == name) {
      send_event(e, n, payload);
    } else {
      rest.emplace_back(std::move(n), std::move(payload));
    }
  }
  e.kept = std::move(rest);
}

Windows::Channel Windows::channel(std::string_view label) const {
  auto it = entries_.find(label);
  if (it == entries_.end()) return {};
  const Entry& e = *it->second;
  return {e.channel && e.channel->open(), e.switched, e.channel_calls};
}

std::uint64_t Windows::page_ends(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? 0 : it->second->page_ends;
}

std::uint64_t Windows::rests(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? 0 : it->second->rests;
}

void Windows::set_title(std::string_view label, const std::string& title) {
  if (GtkWindow* w = window(label)) gtk_window_set_title(w, title.c_str());
}

void Windows::start_dragging(std::string_view label) {
  auto it = entries_.find(label);
  if (it == entries_.end() || it->second->button == 0) return;
  const Entry& e = *it->second;
  gtk_window_begin_move_drag(e.window, gint(e.button), e.root_x, e.root_y, e.time);
}

void Windows::toggle_maximize(std::string_view label) {
  GtkWindow* w = window(label);
  if (!w) return;
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

}  // namespace app::desktop
