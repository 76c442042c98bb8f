// corvane restore-backup FILE: the store does the work and the checking;
// the dispatcher prints the outcome.
#include "cli/commands.h"
#include "core/store/store.h"

namespace cli {

Status restore_backup_command(const std::string& file) { return store::restore_backup(file); }

}  // namespace cli
