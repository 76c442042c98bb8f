// The windows' own frames (title bars, and the widgets GTK draws) in the
// same appearance as the pages inside them: GTK's dark variant while the
// app looks dark, its light one otherwise.
//
// The app looks dark when the system asks for dark or the theme in use is
// one that is always dark (it has no light colours). The system asks for
// dark through the desktop's settings portal ("color-scheme" 1, prefer
// dark) or through the user's own GTK settings as they stood at start.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace app::desktop {

// Whether the appearance view (the store's, with "theme" and "themes")
// names a theme that is always dark.
bool theme_always_dark(const nlohmann::json& appearance);

// Whether the app looks dark with that view, given the system's own wish.
bool looks_dark(const nlohmann::json& appearance, bool system_dark);

class DarkVariant {
 public:
  DarkVariant();
  ~DarkVariant();
  DarkVariant(const DarkVariant&) = delete;
  DarkVariant& operator=(const DarkVariant&) = delete;

  // Follows the appearance view: asks GTK for the variant it needs.
  void follow(const nlohmann::json& appearance);
  // What GTK was last asked for.
  bool dark() const { return dark_; }

 private:
  void apply();
  static void portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer self);

  bool user_dark_ = false;    // the user's GTK settings at start
  bool portal_dark_ = false;  // the desktop portal's colour scheme
  bool theme_dark_ = false;   // the theme in use is always dark
  bool dark_ = false;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace app::desktop
