// The settings view the settings window paints from: every preference in
// one JSON object, keys in byte order, written compactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/json/writer.h"

namespace app {

struct SettingsView {
  std::int64_t login = 0;          // 0 not a login item, 1 one, 2 waiting for approval
  std::int64_t notifications = 0;  // 0 not asked yet, 1 allowed, 2 denied
  bool menubar = true, count = true, sound = true, tracking = true, quick = true;
  bool nudge = true, habits = true, checkins = true, review = true, focus_breaks = true;
  bool evening = false;
  std::string sound_reminder, sound_nudge;
  std::string evening_at, nudge_at, quiet_from, quiet_to;
  std::optional<std::string> cli;  // the command-line tool's path, when known
  std::string shortcut;
  std::optional<std::string> shortcut_error;
  std::string version;
  std::optional<bool> updates;  // none without an update service
};

void write_settings(json::Writer& out, const SettingsView& view);
std::string settings_json(const SettingsView& view);

}  // namespace app
