// The desktop as the shortcut actions meet it on Linux: the app runs when
// its application id owns its name on the session bus, and "corvane://"
// URIs go to whatever claims x-scheme-handler/corvane (the app's desktop
// file does).
#pragma once

#include "ext/cli.h"

namespace ext {

Desktop real_desktop();

}  // namespace ext
