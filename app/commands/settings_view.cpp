#include "app/commands/settings_view.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/commands/shortcut.h"

namespace app {
namespace {

#ifndef CORVANE_BUILD_TREE
#define CORVANE_BUILD_TREE ""
#endif

bool runnable(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// The command-line tool ships beside the app's executable, which stays
// where it was started from for the life of the process: asked once. Run
// from the build tree, the tool is the tree's own; a path that leads to
// no program is never shown.
std::optional<std::string> find_cli() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  std::filesystem::path beside = exe.replace_filename("corvane");
  if (runnable(beside)) return beside.string();
  const std::filesystem::path tree = CORVANE_BUILD_TREE;
  if (tree.empty()) return std::nullopt;
  const std::string folder = exe.parent_path().lexically_normal().string() + "/";
  const std::string root = tree.lexically_normal().string();
  if (folder.rfind(root + (root.ends_with('/') ? "" : "/"), 0) != 0) return std::nullopt;
  std::filesystem::path built = tree / "cli" / "corvane";
  if (runnable(built)) return built.string();
  return std::nullopt;
}

const std::optional<std::string>& cli_path() {
  static const std::optional<std::string> path = find_cli();
  return path;
}

}  // namespace

SettingsView read_settings(Context& cx) {
  SettingsView v;
  v.login = cx.platform.login_status();
  v.notifications = cx.platform.notify_status();
  // Every key under one hold and one read of the file: a read of its own
  // for each key cost more in file locks than the reads themselves. A key
  // that cannot be read shows as its default, as it would alone.
  (void)cx.db.with([&](store::Store& s) -> store::Status {
    store::Connection& c = s.db();
    const bool own = !c.in_transaction() && c.begin_deferred().ok();
    auto on = [&](std::string_view key) {
      auto stored = s.setting(key);
      return !stored || !*stored || **stored != "off";
    };
    auto time = [&](std::string_view key, std::string_view fallback) {
      auto stored = s.setting(key);
      return stored && *stored ? **stored : std::string(fallback);
    };
    auto sound = [&](std::string_view kind) {
      auto name = s.sound_for(kind);
      return name ? *name : std::string();
    };
    v.menubar = on("menubar");
    v.count = on("count");
    v.sound = on("sound");
    v.tracking = on("tracking");
    v.quick = on("quick");
    v.sound_reminder = sound("reminder");
    v.sound_nudge = sound("nudge");
    v.nudge = on("nudge");
    v.habits = on("habits");
    v.checkins = on("checkins");
    v.review = on("review");
    v.focus_breaks = on("focus_breaks");
    v.evening = s.evening_reminder().first;
    v.evening_at = time("evening_at", "20:00");
    v.nudge_at = time("nudge_at", "09:00");
    v.quiet_from = time("quiet_from", "22:00");
    v.quiet_to = time("quiet_to", "07:00");
    auto shortcut = s.setting("shortcut");
    v.shortcut = shortcut && *shortcut ? **shortcut : std::string();
    if (own) c.rollback_quietly();
    return {};
  });
  v.cli = cli_path();
  v.shortcut_error = shortcut_problem();
  v.version = CORVANE_VERSION;
  const int updates = cx.platform.updates_auto();
  if (updates >= 0) v.updates = updates == 1;
  return v;
}

}  // namespace app
