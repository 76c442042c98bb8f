// A bare WebKitGTK window loading an empty page, the yardstick of the
// desktop app's start: prints "painted" once the page has loaded and drawn
// its first frame, then ends. With "--stay" it keeps showing the page until
// it is ended: the still page that the idle app is measured against. With
// "--clock" it stays too, its page telling minutes and seconds, changed
// each second: the cheapest clock a web view draws, what the app's focus
// clock is measured against. The text is replaced, not written into: a
// text node's own text written anew keeps the engine's display link
// running for some twenty frames after each change, two and a half times
// the wake-ups.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

bool stay = false;

constexpr const char* kStill = "<!doctype html><title></title>";
constexpr const char* kClock =
    "<!doctype html><title></title><span id=clock>25:00</span><script>"
    "const clock = document.getElementById('clock');"
    "let left = 25 * 60;"
    "setInterval(() => {"
    "  left = left > 0 ? left - 1 : 25 * 60;"
    "  clock.textContent = `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;"
    "}, 1000);"
    "</script>";

// As the app decides: without a GPU's render node the engine draws
// without compositing, which software GL would make dear.
bool gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

void drawn(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
  std::puts("painted");
  std::fflush(stdout);
  if (!stay) std::_Exit(0);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* body = "await new Promise((r) => requestAnimationFrame(() => r())); return 1;";
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, drawn, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool clock = mode == "--clock";
  stay = clock || mode == "--stay";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 680);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (clock && !gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), clock ? kClock : kStill, "about:blank");
  gtk_main();
  return 0;
}
