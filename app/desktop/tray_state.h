// What the tray shows, worked out from the store without touching GTK: the
// menu for the running focus session, the title beside the icon, the
// tooltip and whether the icon shows at all. Any thread may call these;
// the store is read under the Db lock, one call at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/app_state.h"
#include "app/commands/db_access.h"

namespace app::desktop {

struct FocusPart {
  bool on_break = false;
  bool open_ended = false;
};

std::uint8_t menu_key(const std::optional<FocusPart>& focus);

// One item of the tray's menu: an id to hand to the menu handler, its
// text, a submenu, or a separator (no id, no text).
struct TrayItem {
  std::string id;
  std::string text;
  std::vector<TrayItem> submenu;
  bool separator() const { return id.empty() && text.empty(); }
};

// The menu, top to bottom, translated.
std::vector<TrayItem> tray_items(const std::optional<FocusPart>& focus);

struct TrayState {
  bool visible = true;
  std::string title;  // empty: no title
  std::string tooltip;
  std::optional<FocusPart> focus;
};

// The state at `now` (Unix seconds); none when today's page cannot be
// read, so the tray keeps what it shows. Also sets the state's per-second
// flag while a focus session runs and its tray menu key.
std::optional<TrayState> read_tray(Db& db, AppState& app_state, std::int64_t now);

// A switch is on unless its stored text is exactly "off".
bool switch_on(Db& db, const char* key);

}  // namespace app::desktop
