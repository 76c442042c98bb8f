#include "app/desktop/panel_anchor.h"

#include <gtk-layer-shell/gtk-layer-shell.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "app/json/writer.h"

namespace app::desktop {

namespace {

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

// A layer surface gets the keyboard as its keyboard mode says: exclusive
// as it maps, so that the panel's add field has it at once, as under X11;
// on demand once it has it, so that a click on another window takes it
// again and the panel hides, as on a focus loss under X11. (A compositor
// of the protocol's version 3 knows only the first: there the panel keeps
// the keyboard until it is hidden.)
gboolean panel_took_keyboard(GtkWidget* widget, GdkEventFocus*, gpointer) {
  GtkWindow* w = GTK_WINDOW(widget);
  if (gtk_layer_get_protocol_version() >= 4 &&
      gtk_layer_get_keyboard_mode(w) == GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE) {
    gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
  }
  return FALSE;
}

void panel_mapping(GtkWidget* widget, gpointer) {
  gtk_layer_set_keyboard_mode(GTK_WINDOW(widget), GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
}

}  // namespace

bool anchor_panel(GtkWindow* panel) {
  if (!on_wayland() || !gtk_layer_is_supported()) return false;
  gtk_layer_init_for_window(panel);
  gtk_layer_set_namespace(panel, "corvane-panel");
  // Above every window, full-screen ones too, as it is under X11 (the top
  // layer is drawn below a full-screen window).
  gtk_layer_set_layer(panel, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(panel, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(panel, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_margin(panel, GTK_LAYER_SHELL_EDGE_TOP, kPanelTop);
  gtk_layer_set_margin(panel, GTK_LAYER_SHELL_EDGE_RIGHT, kPanelRight);
  // Taking no room of its own, it is placed within what the bars leave.
  gtk_layer_set_exclusive_zone(panel, 0);
  gtk_layer_set_keyboard_mode(panel, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  g_signal_connect(panel, "map", G_CALLBACK(panel_mapping), nullptr);
  g_signal_connect(panel, "focus-in-event", G_CALLBACK(panel_took_keyboard), nullptr);
  return true;
}

bool panel_anchored(GtkWindow* panel) { return panel && gtk_layer_is_layer_window(panel); }

std::string panel_anchor_state(GtkWindow* panel) {
  json::Writer w;
  w.begin_object().key("anchored").boolean(panel_anchored(panel));
  if (panel_anchored(panel)) {
    const GtkLayerShellLayer layer = gtk_layer_get_layer(panel);
    w.key("layer").text(layer == GTK_LAYER_SHELL_LAYER_OVERLAY ? "overlay"
                        : layer == GTK_LAYER_SHELL_LAYER_TOP   ? "top"
                        : layer == GTK_LAYER_SHELL_LAYER_BOTTOM ? "bottom"
                                                                : "background");
    static constexpr struct {
      GtkLayerShellEdge edge;
      const char* name;
    } kEdges[] = {{GTK_LAYER_SHELL_EDGE_TOP, "top"},
                  {GTK_LAYER_SHELL_EDGE_RIGHT, "right"},
                  {GTK_LAYER_SHELL_EDGE_BOTTOM, "bottom"},
                  {GTK_LAYER_SHELL_EDGE_LEFT, "left"}};
    w.key("edges").begin_array();
    for (const auto& e : kEdges) {
      if (gtk_layer_get_anchor(panel, e.edge)) w.text(e.name);
    }
    w.end_array().key("margins").begin_object();
    for (const auto& e : kEdges) w.key(e.name).integer(gtk_layer_get_margin(panel, e.edge));
    w.end_object();
    const GtkLayerShellKeyboardMode mode = gtk_layer_get_keyboard_mode(panel);
    w.key("keyboard").text(mode == GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE ? "exclusive"
                           : mode == GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND ? "on-demand"
                                                                            : "none");
  }
  w.end_object();
  return w.take();
}

}  // namespace app::desktop
