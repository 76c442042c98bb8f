// The web process's end of a page's channel, loaded by WebKit into each
// page's process. For each new document of a page's main frame it asks its
// own view for a channel (the app answers with one end of a socket pair,
// bound to that view's window) and gives the document, before any script
// of it runs, window.__corvaneChannel:
//   send(id, text)  writes one frame; false while no channel is up
//   receive(fn)     fn(id, value) gets every frame from the app, its text
//                   parsed as JSON (undefined when it is not JSON), and
//                   fn(kReady) / fn(kClosed) when the channel comes up or
//                   goes; answers whether it is up now
// The bridge script takes the object away before the page's own scripts
// run. Told that its window hid, it collects the page's script heap and
// answers. Frames are parsed here, by the engine's own JSON parser reading the
// frame's bytes: making a page string of a large answer first cost about
// as much again as parsing it. Built without the sanitizers of the app: the web process is not
// instrumented.
#include <JavaScriptCore/JSBase.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/desktop/page_link.h"

namespace {

constexpr const char* kAsk = "corvane-channel";
constexpr const char* kRest = "corvane-rest";
constexpr const char* kKey = "corvane-page-channel";

WebKitWebExtension* g_extension = nullptr;

// A page's channel and the receiver of its current document.
struct Page {
  guint64 id = 0;
  guint64 document = 0;  // counts the documents of the main frame
  std::unique_ptr<page_link::Link> link;
  JSCValue* receiver = nullptr;

  ~Page() { drop_receiver(); }
  void drop_receiver() {
    if (receiver) g_object_unref(receiver);
    receiver = nullptr;
  }
  void tell(std::uint32_t id, const std::string& text) {
    if (!receiver) return;
    JSCContext* context = jsc_value_get_context(receiver);
    JSCValue* value = text.empty() ? nullptr : jsc_value_new_from_json(context, text.c_str());
    if (!value) {
      jsc_context_clear_exception(context);
      value = jsc_value_new_undefined(context);
    }
    JSCValue* args[] = {jsc_value_new_number(context, id), value};
    JSCValue* got = jsc_value_function_callv(receiver, 2, args);
    for (JSCValue* v : args) g_object_unref(v);
    if (got) g_object_unref(got);
    jsc_context_clear_exception(context);
  }
};

Page* page_of(WebKitWebPage* page) { return static_cast<Page*>(g_object_get_data(G_OBJECT(page), kKey)); }

struct Asked {
  guint64 page;
  guint64 document;
};

void take_channel(Page& p, int fd) {
  p.link = std::make_unique<page_link::Link>(
      fd, page_link::kMostToPage,
      [&p](std::uint32_t id, std::string text) { p.tell(id, text); },
      [&p](const std::string& why) {
        std::fprintf(stderr, "Corvane: page channel: closed: %s\n", why.c_str());
        p.tell(page_link::kClosed, {});
      });
  p.tell(page_link::kReady, {});
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    std::fprintf(stderr, "Corvane: page channel: not given: %s\n", error ? error->message : "no answer");
    if (error) g_error_free(error);
    return;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  g_object_unref(reply);
  WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, asked->page) : nullptr;
  Page* p = page ? page_of(page) : nullptr;
  if (fd < 0 || !p || p->document != asked->document) {
    // Asked for a document that is gone: the app replaced this one anyway.
    if (fd >= 0) close(fd);
    return;
  }
  take_channel(*p, fd);
}

gboolean js_send(guint id, const char* text, gpointer data) {
  auto* p = static_cast<Page*>(data);
  return p->link && p->link->send(id, text ? text : "");
}

gboolean js_receive(JSCValue* fn, gpointer data) {
  auto* p = static_cast<Page*>(data);
  p->drop_receiver();
  if (fn && jsc_value_is_function(fn)) p->receiver = JSC_VALUE(g_object_ref(fn));
  return p->link && p->link->open();
}

void cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  Page* p = page_of(page);
  if (!p) return;
  // A new document asks for a channel of its own. The old channel closes
  // first, telling its receiver, so no call of the document that had it
  // waits for an answer that cannot come.
  ++p->document;
  if (p->link) p->link->close("a new document");
  p->link.reset();

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* channel = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* send = jsc_value_new_function(context, "send", G_CALLBACK(js_send), p, nullptr, G_TYPE_BOOLEAN, 2,
                                          G_TYPE_UINT, G_TYPE_STRING);
  JSCValue* receive = jsc_value_new_function(context, "receive", G_CALLBACK(js_receive), p, nullptr, G_TYPE_BOOLEAN,
                                             1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(channel, "send", send);
  jsc_value_object_set_property(channel, "receive", receive);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "__corvaneChannel", JSC_VALUE_PROPERTY_CONFIGURABLE, channel);
  for (JSCValue* v : {send, receive, channel, global}) g_object_unref(v);
  g_object_unref(context);

  WebKitUserMessage* ask = webkit_user_message_new(kAsk, nullptr);
  webkit_web_page_send_message_to_view(page, ask, nullptr, answered, new Asked{p->id, p->document});
}

// The window of the page hid: its script heap is collected whole, now,
// and the view told when it is done. The engine's own collections follow
// what a page allocates, so a page that went still after a burst of work
// kept its garbage (and the nodes that garbage held) for as long as it
// stayed hidden. The full collection on the spot is the engine's, exported
// but not declared in its headers; where it is missing the engine is only
// told that much became garbage.
void collect(JSGlobalContextRef context) {
  using Collect = void (*)(JSContextRef);
  static const auto now = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  (now ? now : JSGarbageCollect)(context);
}

gboolean told(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kRest) != 0) return FALSE;
  // The deprecated calls are the only way to the frame's context as the
  // engine's C interface takes it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) collect(context);
  webkit_user_message_send_reply(message, webkit_user_message_new(kRest, nullptr));
  return TRUE;
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* p = new Page;
  p->id = webkit_web_page_get_id(page);
  g_signal_connect(page, "user-message-received", G_CALLBACK(told), nullptr);
  g_object_set_data_full(G_OBJECT(page), kKey, p, [](gpointer data) { delete static_cast<Page*>(data); });
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(cleared), nullptr);
}
