/*
 * Draws the icon picture, turns the `TrayItem` tree from `tray_items` into GTK menus, and drives
 * the indicator from successive `TrayState` values. `show` compares each new state with the last
 * one and passes on only the parts that differ, while `show_title` goes through `show` with a
 * changed copy of that last state. A click travels from a menu item through an idle callback to
 * the handler held by `Tray`.
 */
#include "app/desktop/tray.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>

namespace app::desktop {

namespace {

constexpr const char* kIconName = "corvane-tray";

struct ItemData {
  // Points at the `on_item_` member of `Tray`, so that object has to stay at its address for as
  // long as a menu item can still be activated.
  Tray::OnItem* on_item;
  std::string id;
};

void activated(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  // The handler may replace this very menu: it runs after the click.
  Tray::OnItem on_item = *item->on_item;
  std::string id = item->id;
  // The idle source runs once, because the callback returns `G_SOURCE_REMOVE`; GLib then calls the
  // last function, which frees the pair.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* call = static_cast<std::pair<Tray::OnItem, std::string>*>(p);
        call->first(call->second);
        return G_SOURCE_REMOVE;
      },
      new std::pair<Tray::OnItem, std::string>(std::move(on_item), std::move(id)),
      [](gpointer p) { delete static_cast<std::pair<Tray::OnItem, std::string>*>(p); });
}

// Recurses for submenus, and an item that has one gets no click handler even if it has an id.
// `show_panel` is written only when an item with that id is met, so the caller must set it to null
// first.
GtkWidget* build(const std::vector<TrayItem>& items, Tray::OnItem* on_item, GtkWidget** show_panel) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : items) {
    GtkWidget* w = item.separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.submenu.empty()) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(item.submenu, on_item, show_panel));
    } else if (!item.id.empty()) {
      // The signal connection owns the `ItemData`: its destroy callback deletes it when the
      // closure goes away with the widget.
      g_signal_connect_data(w, "activate", G_CALLBACK(activated), new ItemData{on_item, item.id},
                            [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags(0));
      if (item.id == "show-panel") *show_panel = w;
    }
    gtk_widget_show(w);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  return menu;
}

}  // namespace

bool write_tray_icon(const std::string& folder, const std::string& name) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  // 44 pixels square, black, the shape in the alpha channel only, so a
  // panel may tint it.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 44, 44);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  for (double x : {9.0, 35.0}) cairo_arc(cr, x, 9, 7, 0, 2 * M_PI), cairo_fill(cr);
  cairo_set_line_width(cr, 3);
  cairo_arc(cr, 22, 25, 16, 0, 2 * M_PI);
  cairo_stroke(cr);
  for (double x : {15.0, 29.0}) {
    cairo_save(cr);
    cairo_translate(cr, x, 23);
    cairo_scale(cr, 1, 1.35);
    cairo_arc(cr, 0, 0, 4, 0, 2 * M_PI);
    // The path survives `cairo_restore`, only the scaling is undone. The eye therefore stays an
    // ellipse, 4 wide and 5.4 high in radius (4 * 1.35).
    cairo_restore(cr);
    cairo_fill(cr);
  }
  cairo_arc(cr, 22, 31, 2.5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  const std::string path = folder + "/" + name + ".png";
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

Tray::Tray(const std::string& id, const std::string& icons, OnItem on_item) : on_item_(std::move(on_item)) {
  write_tray_icon(icons, kIconName);
  // The XEmbed stand-in of the indicator adds its icon folder to the
  // icon theme, but its check for one already there reads past the end of
  // the theme's list unless it finds it: it is put there first.
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // GTK hands back a newly allocated copy of the list, which is why it is freed here after the
  // search.
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool present = false;
  for (gint i = 0; i < count; ++i) present = present || icons == path[i];
  g_strfreev(path);
  if (!present) gtk_icon_theme_append_search_path(theme, icons.c_str());
  indicator_ = app_indicator_new_with_path(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icons.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  // Leaves `shown_key_` at 0, so a first `show` without a focus session keeps this menu.
  set_menu(std::nullopt);
}

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
}

void Tray::set_menu(const std::optional<FocusPart>& focus) {
  GtkWidget* show_panel = nullptr;
  GtkWidget* menu = build(tray_items(focus), &on_item_, &show_panel);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // The target is a widget of the menu just built, so it has to be set again with each new menu.
  if (show_panel) app_indicator_set_secondary_activate_target(indicator_, show_panel);
  shown_key_ = menu_key(focus);
  ++menus_set_;
}

void Tray::show(const TrayState& state) {
  if (!shown_ || shown_->visible != state.visible)
    app_indicator_set_status(indicator_, state.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  if (menu_key(state.focus) != shown_key_) set_menu(state.focus);
  // Some hosts show the label; the guide keeps the width from jumping
  // while a clock counts.
  if (!shown_ || shown_->title != state.title)
    app_indicator_set_label(indicator_, state.title.c_str(), state.focus ? "00:00" : "");
  if (!shown_ || shown_->tooltip != state.tooltip) {
    app_indicator_set_title(indicator_, state.tooltip.c_str());
    app_indicator_set_icon_full(indicator_, kIconName, state.tooltip.c_str());
  }
  // Stored last, since the comparisons above need the previous state. Before the first call
  // `shown_` is empty, which makes each of them send its value.
  shown_ = state;
}

void Tray::show_title(const std::string& title) {
  if (!shown_) return;
  TrayState state = *shown_;
  state.title = title;
  show(state);
}

}  // namespace app::desktop
