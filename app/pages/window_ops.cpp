#include "app/pages/pages.h"

namespace pages {

namespace {

// What each window's page may ask of the shell itself. The panel and the
// main window are moved by their drag strips; only the settings window
// closes itself and changes its title from its page.
struct Grant {
  std::string_view op;
  bool main, popover, settings;
};

constexpr Grant kGrants[] = {
    {"listen", true, true, true},
    {"unlisten", true, true, true},
    {"start_dragging", true, true, false},
    {"toggle_maximize", true, true, false},
    {"close", false, false, true},
    {"set_title", false, false, true},
};

}  // namespace

bool granted(std::string_view window, std::string_view op) {
  for (const Grant& g : kGrants) {
    if (g.op != op) continue;
    if (window == "main") return g.main;
    if (window == "popover") return g.popover;
    if (window == "settings") return g.settings;
    return false;
  }
  return false;
}

}  // namespace pages
