// corvane restore-backup FILE: the store does the work and the checking;
// the dispatcher prints the outcome.
#include "cli/commands.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"

namespace cli {

Status restore_backup_command(const std::string& file) {
  // The restore opens the backup and the database as stores of its own.
  corvane::sync::install_store_hook();
  return store::restore_backup(file);
}

}  // namespace cli
