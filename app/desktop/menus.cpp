#include "app/desktop/menus.h"

#include <cstdio>

#include "app/desktop/app.h"
#include "app/json/writer.h"
#include "app/pages/pages.h"
#include "core/base/l10n.h"
#include "shim/cv.h"

namespace app::desktop {

namespace {

// The Mac's Command key is Control here. Previous and Next Day also take
// Control+Page Up/Down: some desktops keep Control+Alt+arrows for
// switching workspaces.
const std::vector<MenuLine> kLines = {
    {.submenu = "Corvane"},
    {.text = "About Corvane", .action = "about"},
    {.text = "Check for Updates…", .id = "check-updates"},
    {},
    {.text = "Settings…", .id = "settings", .accels = {"<Primary>comma"}},
    {},
    {.text = "Quit Corvane", .id = "quit", .accels = {"<Primary>q"}},
    {.submenu = "File##menu"},
    {.text = "New Task", .id = "new", .accels = {"<Primary>n"}},
    {.text = "Close Window", .action = "close", .accels = {"<Primary>w"}},
    {.submenu = "Edit##menu"},
    {.text = "Undo", .action = "Undo"},
    {.text = "Redo", .action = "Redo"},
    {},
    {.text = "Cut", .action = "Cut"},
    {.text = "Copy", .action = "Copy"},
    {.text = "Paste", .action = "Paste"},
    {.text = "Select All", .action = "SelectAll"},
    {},
    {.text = "Find in Notes", .id = "search", .accels = {"<Primary>f"}},
    {},
    {.text = "Remove Task", .id = "remove", .accels = {"<Primary><Shift>BackSpace"}},
    // Ctrl+Z stays the text fields' own undo; elsewhere the page undoes
    // the last removal with it.
    {.text = "Undo Remove Task", .id = "undo-remove", .shown = "<Primary>z"},
    {},
    {.text = "Start Focus Session…", .id = "focus", .accels = {"<Primary><Shift>f"}},
    {.submenu = "View##menu"},
    {.text = "Edit Markdown", .id = "edit", .accels = {"<Primary>e"}},
    {},
    {.text = "Go to Today", .id = "today", .accels = {"<Primary>t"}},
    {.text = "Close the Day…", .id = "close-day"},
    {.text = "Previous Day", .id = "prev", .accels = {"<Primary><Alt>Left", "<Primary>Page_Up"}},
    {.text = "Next Day", .id = "next", .accels = {"<Primary><Alt>Right", "<Primary>Page_Down"}},
    {.text = "Unfinished", .id = "unfinished", .accels = {"<Primary>u"}},
    {.text = "Week", .id = "week", .accels = {"<Primary><Shift>w"}},
    {.text = "Month", .id = "month", .accels = {"<Primary><Shift>m"}},
    {.text = "Routines", .id = "routines", .accels = {"<Primary>r"}},
    {.text = "Panda", .id = "progress", .accels = {"<Primary>p"}},
    {},
    {.text = "Show All Labels", .id = "clear-filter", .accels = {"<Primary><Shift>l"}},
    {.submenu = "Window##menu"},
    {.text = "Minimize", .action = "minimize"},
    {.text = "Enter Full Screen", .action = "fullscreen", .accels = {"F11"}},
};

std::string detailed(const MenuLine& line) {
  if (line.id) {
    if (std::string_view(line.id) == "check-updates") return "app.check-updates";
    return std::string("app.menu::") + line.id;
  }
  if (std::string_view(line.action) == "about") return "app.about";
  return std::string("app.window::") + line.action;
}

// The window the user works in: the focused one of the app, else main.
GtkWindow* active_window(App& app) {
  if (GtkWindow* w = gtk_application_get_active_window(app.gtk())) return w;
  return app.windows().window("main");
}

std::string label_of(App& app, GtkWindow* window) {
  for (const std::string& label : app.windows().labels())
    if (app.windows().window(label) == window) return label;
  return "";
}

void window_action(App& app, std::string_view what) {
  GtkWindow* w = active_window(app);
  if (!w) return;
  if (what == "close") {
    // Closing the main window hides it, as its close button does.
    gtk_window_close(w);
  } else if (what == "minimize") {
    gtk_window_iconify(w);
  } else if (what == "fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
  } else if (WebKitWebView* view = app.windows().view(label_of(app, w))) {
    const std::string command(what);
    webkit_web_view_execute_editing_command(view, command.c_str());
  }
}

void about(App& app) {
  const AboutText text = about_text();
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* box = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(box, text.name.c_str());
  gtk_about_dialog_set_version(box, text.version.c_str());
  gtk_about_dialog_set_copyright(box, text.copyright.c_str());
  gtk_about_dialog_set_logo_icon_name(box, nullptr);
  if (GtkWindow* w = active_window(app)) gtk_window_set_transient_for(GTK_WINDOW(dialog), w);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace

AboutText about_text() {
  const pages::Identity& id = pages::identity();
  return {
      .name = std::string(id.product),
      .version = std::string(id.version),
      .copyright = l10n::fill("© 2026 The Corvane authors"),
  };
}

namespace {

void on_menu(GSimpleAction*, GVariant* parameter, gpointer data) {
  handle_menu_event(*static_cast<App*>(data), g_variant_get_string(parameter, nullptr));
}
void on_window(GSimpleAction*, GVariant* parameter, gpointer data) {
  window_action(*static_cast<App*>(data), g_variant_get_string(parameter, nullptr));
}
void on_about(GSimpleAction*, GVariant*, gpointer data) { about(*static_cast<App*>(data)); }
void on_updates(GSimpleAction*, GVariant*, gpointer data) { handle_menu_event(*static_cast<App*>(data), "check-updates"); }

// The focus actions of the tray: the store first, then everything that
// shows the session. A failure only goes to standard error: the tray has
// nowhere else to say it, and the refresh shows the true state anyway.
template <class Op>
void focus_action(App& app, Op op, bool ticker) {
  auto done = app.db().with(op);
  if (!done) std::fprintf(stderr, "focus: %s\n", done.error().c_str());
  if (ticker) app.shell().restart_ticker();
  app.after_change();
}

// Whether `event` is the desktop's menu bar key (F10 unless the user set
// another, or none).
bool menu_bar_key(GtkWidget* widget, const GdkEventKey* event) {
  gchar* accel = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-menu-bar-accel", &accel, nullptr);
  guint key = 0;
  GdkModifierType mods{};
  if (accel && *accel) gtk_accelerator_parse(accel, &key, &mods);
  g_free(accel);
  if (key == 0) return false;
  const GdkModifierType mask = gtk_accelerator_get_default_mod_mask();
  return gdk_keyval_to_lower(event->keyval) == gdk_keyval_to_lower(key) && (event->state & mask) == guint(mods & mask);
}

// GTK's own answer to F10 in a window with a header bar only moves the
// keyboard onto the header bar's first button, which draws no focus ring
// and keeps the keyboard after the menu closes. The menu opens instead,
// its first item selected (the button selects it when a key opened it).
gboolean on_main_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* button = static_cast<GtkToggleButton*>(data);
  if (!menu_bar_key(window, event) || !gtk_widget_is_sensitive(GTK_WIDGET(button))) return FALSE;
  if (!gtk_toggle_button_get_active(button)) gtk_toggle_button_set_active(button, TRUE);
  return TRUE;
}

// The menu closed (a command chosen, Escape, a click elsewhere): the
// keyboard goes back to the page before the command runs, so the dialog
// or field the command opens takes it and the next key reaches the page.
void on_menu_toggled(GtkToggleButton* button, gpointer) {
  if (gtk_toggle_button_get_active(button)) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
  if (!GTK_IS_WINDOW(top)) return;
  GtkWidget* page = gtk_bin_get_child(GTK_BIN(top));
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  if (page && (!focus || focus == GTK_WIDGET(button))) gtk_widget_grab_focus(page);
}

}  // namespace

GtkMenuButton* app_menu_button(GtkWindow* main) {
  GtkWidget* bar = main ? gtk_window_get_titlebar(main) : nullptr;
  if (!bar || !GTK_IS_CONTAINER(bar)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkMenuButton* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) {
    if (GTK_IS_MENU_BUTTON(c->data)) found = GTK_MENU_BUTTON(c->data);
  }
  g_list_free(children);
  return found;
}

const std::vector<MenuLine>& app_menu_lines() { return kLines; }

GMenu* build_app_menu() {
  GMenu* top = g_menu_new();
  GMenu* submenu = nullptr;
  GMenu* section = nullptr;
  auto close_submenu = [&](const char* title) {
    if (submenu) {
      g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      g_menu_append_submenu(top, title, G_MENU_MODEL(submenu));
      g_object_unref(submenu);
    }
  };
  std::string title;
  for (const MenuLine& line : kLines) {
    if (line.submenu) {
      close_submenu(title.c_str());
      // The first submenu carries the app's name, never translated.
      title = std::string_view(line.submenu) == "Corvane" ? "Corvane" : l10n::fill(line.submenu);
      submenu = g_menu_new();
      section = g_menu_new();
    } else if (!line.text) {
      g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    } else {
      GMenuItem* item = g_menu_item_new(l10n::fill(line.text).c_str(), detailed(line).c_str());
      // The menu writes each item's shortcut beside it.
      if (!line.accels.empty()) g_menu_item_set_attribute(item, "accel", "s", line.accels.front());
      else if (line.shown) g_menu_item_set_attribute(item, "accel", "s", line.shown);
      g_menu_append_item(section, item);
      g_object_unref(item);
    }
  }
  close_submenu(title.c_str());
  return top;
}

void install_app_menu(App& app) {
  GActionMap* map = G_ACTION_MAP(app.gtk());
  GSimpleAction* menu = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(menu, "activate", G_CALLBACK(on_menu), &app);
  GSimpleAction* window = g_simple_action_new("window", G_VARIANT_TYPE_STRING);
  g_signal_connect(window, "activate", G_CALLBACK(on_window), &app);
  GSimpleAction* about_action = g_simple_action_new("about", nullptr);
  g_signal_connect(about_action, "activate", G_CALLBACK(on_about), &app);
  GSimpleAction* updates = g_simple_action_new("check-updates", nullptr);
  g_simple_action_set_enabled(updates, cv_updates_available());
  g_signal_connect(updates, "activate", G_CALLBACK(on_updates), &app);
  for (GSimpleAction* a : {menu, window, about_action, updates}) {
    g_action_map_add_action(map, G_ACTION(a));
    g_object_unref(a);
  }
  for (const MenuLine& line : kLines) {
    if (line.accels.empty()) continue;
    std::vector<const char*> accels = line.accels;
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(app.gtk(), detailed(line).c_str(), accels.data());
  }

  GtkWindow* main = app.windows().window("main");
  if (!main) return;
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(main));
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  GtkWidget* button = gtk_menu_button_new();
  // A menu, not a popover: a popover's items leave their shortcuts out.
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(button), FALSE);
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  GMenu* model = build_app_menu();
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(model));
  g_object_unref(model);
  gtk_widget_set_tooltip_text(button, l10n::fill("Menu##app").c_str());
  // A click opens the menu without taking the page's keyboard.
  gtk_widget_set_focus_on_click(button, FALSE);
  g_signal_connect(button, "toggled", G_CALLBACK(on_menu_toggled), nullptr);
  g_signal_connect(main, "key-press-event", G_CALLBACK(on_main_key), button);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
  gtk_widget_show_all(bar);
  gtk_window_set_titlebar(main, bar);
}

void handle_menu_event(App& app, std::string_view id) {
  if (id == "quit") return app.begin_quit();
  if (id == "settings") return app.open_settings_window();
  if (id == "check-updates") return cv_updates_check();
  if (id == "show-panel") return app.toggle_popover();
  if (id == "give-up") return focus_action(app, [](store::Store& s) { return s.stop_focus(); }, false);
  if (id == "resume-focus") return focus_action(app, [](store::Store& s) { return s.resume_focus(); }, true);
  for (int n : {5, 10, 15}) {
    if (id == "break-" + std::to_string(n))
      return focus_action(app, [n](store::Store& s) { return s.break_focus(n); }, true);
  }
  app.show_main_window();
  app.windows().emit("menu", "*", json::quoted(id));
}

}  // namespace app::desktop
