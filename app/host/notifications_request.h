// The host's answer to {"host": "notifications"}: the notification
// schedule exactly as the desktop app hands it to the system.
#pragma once

#include <nlohmann/json.hpp>

#include "app/commands/answer.h"
#include "app/commands/context.h"

namespace app::host {

Answer notifications_request(Context& cx, const nlohmann::json& line);

}  // namespace app::host
