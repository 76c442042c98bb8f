// What a command body gets besides its JSON arguments: the managed state,
// the seams and the calling window.
#pragma once

#include <string>

#include "app/commands/app_state.h"
#include "app/commands/db_access.h"
#include "app/commands/shell.h"

namespace app {

struct Context {
  Db& db;
  Draft& draft;
  Shell& shell;
  Platform& platform;
  AppState& state;
  std::string window;  // "main", "popover" or "settings"
};

}  // namespace app
