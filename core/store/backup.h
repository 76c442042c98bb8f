// Backups: the test seam that a backup calls with its finished copy.
#pragma once

#include <filesystem>

#include "core/base/error.h"

namespace store {

// Called with the finished temporary copy of a backup before it takes its
// name; an error it returns fails the backup as a failed copy would.
using BackupHook = Status (*)(const std::filesystem::path& partial);

}  // namespace store
