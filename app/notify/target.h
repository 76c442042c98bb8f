// The app the reminders act on; shared by the push and the actions.
#pragma once

#include <memory>

#include "app/commands/db_access.h"
#include "app/commands/shell.h"

namespace app::notify {

struct Target {
  Db& db;
  Shell& shell;
  Platform& platform;
};

// The attached app; empty before attach and after detach.
std::shared_ptr<Target> target();
// The shell's own change: ticker, refresh and push.
void after_change();

}  // namespace app::notify
