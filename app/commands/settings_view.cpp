#include "app/commands/settings_view.h"

#include <filesystem>
#include <system_error>

#include "app/commands/shortcut.h"

namespace app {
namespace {

// The command-line tool ships beside the app's executable.
std::optional<std::string> cli_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.replace_filename("corvane").string();
}

std::string sound(Db& db, std::string_view kind) {
  auto name = with_db(db, [&](store::Store& s) { return s.sound_for(kind); });
  return name ? *name : std::string();
}

}  // namespace

SettingsView read_settings(Context& cx) {
  SettingsView v;
  v.login = cx.platform.login_status();
  v.notifications = cx.platform.notify_status();
  v.menubar = switch_on(cx.db, "menubar");
  v.count = switch_on(cx.db, "count");
  v.sound = switch_on(cx.db, "sound");
  v.tracking = switch_on(cx.db, "tracking");
  v.quick = switch_on(cx.db, "quick");
  v.sound_reminder = sound(cx.db, "reminder");
  v.sound_nudge = sound(cx.db, "nudge");
  v.nudge = switch_on(cx.db, "nudge");
  v.habits = switch_on(cx.db, "habits");
  v.checkins = switch_on(cx.db, "checkins");
  v.review = switch_on(cx.db, "review");
  v.focus_breaks = switch_on(cx.db, "focus_breaks");
  v.evening = cx.db.raw([](store::Store& s) { return s.evening_reminder().first; });
  v.evening_at = time_setting(cx.db, "evening_at", "20:00");
  v.nudge_at = time_setting(cx.db, "nudge_at", "09:00");
  v.quiet_from = time_setting(cx.db, "quiet_from", "22:00");
  v.quiet_to = time_setting(cx.db, "quiet_to", "07:00");
  v.cli = cli_path();
  auto shortcut = with_db(cx.db, [](store::Store& s) { return s.setting("shortcut"); });
  v.shortcut = shortcut && *shortcut ? **shortcut : std::string();
  v.shortcut_error = shortcut_problem();
  v.version = kVersion;
  const int updates = cx.platform.updates_auto();
  if (updates >= 0) v.updates = updates == 1;
  return v;
}

}  // namespace app
