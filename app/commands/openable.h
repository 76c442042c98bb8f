// Which links the app lets the desktop open: the open_url command's rules,
// which a notification's join button follows too.
#pragma once

#include <string_view>

namespace app {

// Whether the open_url rules let `url` be opened: web, mail and Obsidian
// links without a NUL (defined with the open_url command).
bool openable(std::string_view url);

}  // namespace app
