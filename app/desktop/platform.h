// The command layer's Platform over the platform layer's cv_ functions:
// what the command bodies ask of the system in the running app.
#pragma once

#include "app/commands/shell.h"

namespace app::desktop {

class DesktopPlatform : public Platform {
 public:
  void check_updates() override;
  void play_sound(std::string_view name) override;
  int first_weekday() override;
  std::optional<std::string> search_places(std::string_view query) override;
  std::optional<std::filesystem::path> choose_folder() override;
  std::optional<std::filesystem::path> choose_sync_folder() override;
  std::optional<std::string> open(std::string_view target) override;
  std::optional<std::string> start(const std::vector<std::string>& argv) override;
  int login_status() override;
  bool login_set(bool on) override;
  void open_login_settings() override;
  // 1 when a notification server answers, else 0; never "denied".
  int notify_status() override;
  int updates_auto() override;
  void updates_set_auto(bool on) override;
  // The icon "icons/<name>.png" of the app's pages as every window's icon;
  // the empty name restores the app's own.
  void set_dock_icon(std::string_view name) override;
  // Grabs the shortcut `keys` (empty: releases it); the problem with it.
  std::optional<std::string> set_hot_key(std::string_view keys) override;
  // polkit's check of the user's password; the clipboard kept from
  // clipboard managers and cleared after two minutes.
  int confirm_owner(std::string_view reason) override;
  void cancel_owner() override;
  void copy_secret(std::string_view text) override;
  std::string computer_name() override;
  bool browse(std::string_view url) override;
};

}  // namespace app::desktop
