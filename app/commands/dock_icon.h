// The app's icon follows the chosen icon look. On this platform it is the
// icon of the app's windows. Only an id made of ASCII letters and digits
// ever reaches the platform, which takes the image "icons/<id>.png" from
// the app's own assets, so an id can never name a file elsewhere.
#pragma once

#include <string_view>

#include "app/commands/shell.h"

namespace app {

// Applies the icon of `id`: "bamboo" (the app's own icon) and ids holding
// anything but ASCII letters and digits as the app's own icon (the empty
// name), any other id by its name. Repeating the last applied id does
// nothing, and so does an empty id at start. Any thread may call it.
void apply_dock_icon(Platform& platform, std::string_view id);

// Test seam: forgets the last applied id.
void forget_dock_icon();

}  // namespace app
