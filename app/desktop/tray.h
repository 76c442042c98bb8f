// The tray icon: a status notifier item (an XEmbed icon where no host
// takes one), its menu over D-Bus, the title beside it, its tooltip.
//
// The menu's items go to the app's menu handler by id; "Show Panel" (and a
// middle click) toggles the panel. The menu is replaced only when the
// focus part of it changes.
//
// Main thread only; App::refresh_tray_title brings it the state from any
// thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/desktop/tray_state.h"

typedef struct _AppIndicator AppIndicator;

namespace app::desktop {

class Tray {
 public:
  using OnItem = std::function<void(const std::string& id)>;
  // `id` names the item on the bus; `icons` is a private folder the icon
  // picture is written to.
  Tray(const std::string& id, const std::string& icons, OnItem on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void show(const TrayState& state);
  // The title alone, the rest as last shown: the clock of a running
  // session, once a second. Nothing before the first state.
  void show_title(const std::string& title);
  // How many menus were set since the tray was made (the first included).
  int menus_set() const { return menus_set_; }

 private:
  void set_menu(const std::optional<FocusPart>& focus);

  AppIndicator* indicator_ = nullptr;
  OnItem on_item_;
  int shown_key_ = -1;
  // What the indicator shows now: a refresh every second while a session
  // runs changes nothing on the bus unless the text changed.
  std::optional<TrayState> shown_;
  int menus_set_ = 0;
};

// Writes the tray's icon (a panda face, black on transparency) as
// "<folder>/<name>.png"; false when it cannot.
bool write_tray_icon(const std::string& folder, const std::string& name);

}  // namespace app::desktop
