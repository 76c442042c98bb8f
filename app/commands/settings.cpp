// The settings commands: the settings view, flipping a switch, the times
// of day, the notification sounds, the global shortcut, and opening the
// system's notification and login-item settings.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/settings_view.h"
#include "app/commands/shortcut.h"
#include "app/commands/table.h"
#include "core/base/l10n.h"
#include "core/md/md_text.h"
#include "core/base/dates.h"
#include "shim/programs.h"

namespace app {
namespace {

// The switches the settings window flips and the store keeps as "on" or
// "off"; the login item and update checks belong to the system instead.
constexpr std::array<std::string_view, 11> kSwitches = {
    "count", "sound", "quick", "nudge", "habits", "review", "menubar", "evening", "tracking", "checkins",
    "focus_breaks"};

constexpr std::array<std::string_view, 4> kTimes = {"evening_at", "nudge_at", "quiet_from", "quiet_to"};

// The desktop's own notification settings; other desktops have none a
// program can open.
constexpr std::string_view kNotificationPane = "gnome-control-center";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view key) {
  for (std::string_view k : list)
    if (k == key) return true;
  return false;
}

Answer view(Context& cx) {
  json::Writer w;
  write_settings(w, read_settings(cx));
  return Answer::value(w);
}

Answer settings(Context& cx, const Args&) { return view(cx); }

Answer set_setting(Context& cx, const Args& a) {
  const std::string& key = a.text("key");
  const bool on = a.on("on");
  if (key == "login") {
    if (!cx.platform.login_set(on))
      return Answer::error(l10n::fill(
          "The system refused to change the login item. Check your desktop's startup applications."));
    return view(cx);
  }
  if (key == "updates") {
    if (cx.platform.updates_auto() < 0)
      return Answer::error(l10n::fill("This copy of Corvane does not check for updates."));
    cx.platform.updates_set_auto(on);
    return view(cx);
  }
  if (!one_of(kSwitches, key)) return Answer::error(l10n::fill("Unknown setting."));
  auto stored = with_db(cx.db, [&](store::Store& s) { return s.set_setting(key, on ? "on" : "off"); });
  if (!stored) return Answer::error(stored.error());
  cx.shell.refresh_tray_title();
  return view(cx);
}

Answer set_time(Context& cx, const Args& a) {
  const std::string& key = a.text("key");
  const std::string& time = a.text("time");
  if (!one_of(kTimes, key) || time.size() != 5) return Answer::error(l10n::fill("Choose a time first."));
  if (auto checked = store::resolve_time(time, store::today()); !checked) return Answer::error(checked.error());
  return reply(with_db(cx.db, [&](store::Store& s) { return s.set_setting(key, time); }));
}

Answer set_sound(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](store::Store& s) { return s.set_sound(a.text("kind"), a.text("sound")); }));
}

// The text is checked before anything is stored; once stored, a shortcut
// the desktop refuses stays saved (the next start tries again) and the
// view's shortcut_error says why.
Answer set_shortcut(Context& cx, const Args& a) {
  const std::string& keys = a.text("keys");
  ParsedShortcut parsed = parse_shortcut(keys);
  if (parsed.error) return Answer::error(*parsed.error);
  const std::string trimmed = std::string(md::text::trim(keys));
  auto stored = with_db(cx.db, [&](store::Store& s) { return s.set_setting("shortcut", trimmed); });
  if (!stored) return Answer::error(stored.error());
  set_shortcut_problem(cx.platform.set_hot_key(parsed.shortcut ? trimmed : std::string()));
  return view(cx);
}

Answer open_notification_settings(Context& cx, const Args&) {
  if (!shim::find_program(kNotificationPane))
    return Answer::error(l10n::fill("This desktop has no notification settings that Corvane can open."));
  if (auto failed = cx.platform.start({std::string(kNotificationPane), "notifications"}))
    return Answer::error(*failed);
  return Answer::null();
}

Answer open_login_settings(Context& cx, const Args&) {
  cx.platform.open_login_settings();
  return Answer::null();
}

}  // namespace

void register_settings_commands(Table& table) {
  table.add("settings", settings);
  table.add("set_setting", set_setting);
  table.add("set_time", set_time);
  table.add("set_sound", set_sound);
  table.add("set_shortcut", set_shortcut);
  table.add("open_notification_settings", open_notification_settings);
  table.add("open_login_settings", open_login_settings);
}

}  // namespace app
