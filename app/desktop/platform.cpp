/*
 * Carries out the command layer's requests by handing each to a C function or a shim helper,
 * keeping no state of its own between calls. Text going down is first copied into a std::string
 * where a C function needs its ending zero, which a string_view does not promise. Strings coming
 * back are owned here and freed on return, and a null one becomes an empty optional or a default.
 */
#include "app/desktop/platform.h"

#include <sodium.h>

#include <cstdlib>
#include <memory>

#include "app/commands/shortcut.h"
#include "app/desktop/hotkey.h"
#include "app/pages/pages.h"
#include "shim/cv.h"
#include "shim/programs.h"

namespace app::desktop {

namespace {

// The strings are released with free, not delete, so they need a deleter of their own.
struct Freed {
  void operator()(char* p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, Freed>;

}  // namespace

void DesktopPlatform::check_updates() { cv_updates_check(); }
int DesktopPlatform::notify_status() { return cv_notify_status(); }

void DesktopPlatform::play_sound(std::string_view name) {
  const std::string n(name);
  cv_play_sound(n.c_str());
}

int DesktopPlatform::confirm_owner(std::string_view reason) { return cv_confirm_owner(std::string(reason).c_str()); }

void DesktopPlatform::cancel_owner() { cv_cancel_owner(); }

void DesktopPlatform::copy_secret(std::string_view text) {
  std::string copy(text);
  cv_copy_secret(copy.c_str());
  // Wipes the copy made for the call, with a function the compiler may not drop as a dead store;
  // the caller's own text is left as it was.
  sodium_memzero(copy.data(), copy.size());
}
std::string DesktopPlatform::computer_name() {
  Owned name(cv_computer_name());
  return name ? std::string(name.get()) : std::string("Linux");
}

bool DesktopPlatform::browse(std::string_view url) {
  const std::string u(url);
  return cv_browse(u.c_str());
}

int DesktopPlatform::first_weekday() { return cv_first_weekday(); }

std::optional<std::string> DesktopPlatform::search_places(std::string_view query) {
  const std::string q(query);
  Owned answer(cv_search_places(q.c_str()));
  // Null means no answer; an empty string is still an answer and is passed on.
  if (!answer) return std::nullopt;
  return std::string(answer.get());
}

std::optional<std::filesystem::path> DesktopPlatform::choose_folder() {
  Owned path(cv_choose_folder());
  if (!path) return std::nullopt;
  return std::filesystem::path(path.get());
}

std::optional<std::filesystem::path> DesktopPlatform::choose_sync_folder() {
  Owned path(cv_choose_sync_folder());
  if (!path) return std::nullopt;
  return std::filesystem::path(path.get());
}

std::optional<std::string> DesktopPlatform::open(std::string_view target) { return shim::open_link(target); }

std::optional<std::string> DesktopPlatform::start(const std::vector<std::string>& argv) {
  return shim::start_detached(argv);
}

int DesktopPlatform::login_status() { return cv_login_status(); }
bool DesktopPlatform::login_set(bool on) { return cv_login_set(on); }
void DesktopPlatform::open_login_settings() { cv_open_login_settings(); }
int DesktopPlatform::updates_auto() { return cv_updates_auto(); }
void DesktopPlatform::updates_set_auto(bool on) { cv_updates_set_auto(on); }

std::optional<std::string> DesktopPlatform::set_hot_key(std::string_view keys) {
  ParsedShortcut parsed = parse_shortcut(keys);
  // Keys that do not parse end here with their problem, and the shortcut in force is not touched.
  if (parsed.error) return parsed.error;
  return apply_shortcut(parsed.shortcut);
}

void DesktopPlatform::set_dock_icon(std::string_view name) {
  // An empty name and a picture the pages do not have both end in the null icon: "blue" asks for
  // /icons/blue.png, and any status but 200 counts as missing.
  if (name.empty()) return cv_dock_icon(nullptr, 0);
  pages::Response r = pages::serve("/icons/" + std::string(name) + ".png");
  if (r.status != 200) return cv_dock_icon(nullptr, 0);
  cv_dock_icon(reinterpret_cast<const uint8_t*>(r.body.data()), intptr_t(r.body.size()));
}

}  // namespace app::desktop
