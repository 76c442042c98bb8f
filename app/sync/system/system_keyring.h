// The process's keyring over the platform layer's Secret Service functions
// (cv_secret_*): what the desktop app uses, and the headless host when it
// is started with --keyring system.
#pragma once

#include <memory>

#include "app/sync/keyring.h"

namespace app::secrets {

std::shared_ptr<Keyring> system_keyring();

}  // namespace app::secrets
