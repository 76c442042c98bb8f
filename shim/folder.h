// Choosing the folder an export goes into, or the folder sync goes
// through: GTK's native folder chooser
// (the desktop portal's where there is one), run modally on the main
// thread. The chosen path's bytes come back as they are: a folder whose
// name is not UTF-8 is still a real folder to write into.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace shim::folder {

// What the chooser shows.
struct Panel {
  std::string title;   // the question, in the user's language
  std::string accept;  // the button that chooses
};

// The dialog seam: shows the panel, answers the chosen path or none when
// cancelled. Runs on the main thread.
using Dialog = std::function<std::optional<std::string>(const Panel&)>;

// Replaces the system's dialog (tests); an empty one restores it.
void set_dialog(Dialog dialog);

// The panel as the user sees it, in the current language.
Panel panel();
// The panel for choosing the folder sync goes through.
Panel sync_panel();

}  // namespace shim::folder
