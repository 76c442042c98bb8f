// The application menu (a menu button in the main window's header bar,
// with accelerators on the app) and the one handler every menu item ends
// in, the tray's included.
//
// Main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace app::desktop {

class App;

// One line of the application menu: a submenu's start (`submenu` set), a
// separator (nothing set), or an item. An item with an `id` goes to
// handle_menu_event; one with `action` is the desktop's own ("about",
// "close", "minimize", "fullscreen", or a web view editing command such as
// "Copy", which keeps WebKit's own keys).
struct MenuLine {
  const char* submenu = nullptr;
  const char* text = nullptr;
  const char* id = nullptr;
  const char* action = nullptr;
  std::vector<const char*> accels = {};
  // A shortcut the menu shows beside the item but the page answers itself:
  // the app takes no such key, so a text field keeps it for its own use.
  const char* shown = nullptr;
};

const std::vector<MenuLine>& app_menu_lines();

// The menu model, texts translated; "Check for Updates…" is enabled only
// when an update service answered when the menu was built.
GMenu* build_app_menu();
// Registers the menu's actions and accelerators on the app and puts the
// menu button in the main window's header bar. The menu bar key (F10)
// opens the menu with its first item selected, and a closed menu hands
// the keyboard back to the page: the button never keeps it.
void install_app_menu(App& app);

// The menu button in `main`'s header bar; null when it has none.
GtkMenuButton* app_menu_button(GtkWindow* main);

// What the About box shows, in the current language: the standard
// panel's name, the version of this build and the copyright.
struct AboutText {
  std::string name, version, copyright;
};
AboutText about_text();

// A click on an item of the application menu or of the tray's menu, by its
// id.
void handle_menu_event(App& app, std::string_view id);

}  // namespace app::desktop
