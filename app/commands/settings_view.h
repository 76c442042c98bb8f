// The settings view as the settings commands answer it, read afresh for
// each answer: one store read per value (each under the Db lock alone),
// the system's states from the platform.
#pragma once

#include "app/commands/context.h"
#include "app/json/settings_json.h"

namespace app {

// Never fails: a value that cannot be read takes its fallback.
SettingsView read_settings(Context& cx);

}  // namespace app
