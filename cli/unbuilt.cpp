// Stand-ins for the subcommand families this build does not have yet:
// each fails with one clear line. A family's own file replaces its line.
#include "cli/commands.h"

namespace cli {

Error unbuilt(std::string_view word) {
  return said("\"corvane " + std::string(word) + "\" is not available in this build yet.");
}

Status focus_command(store::Store&, Args&) { return unbuilt("focus"); }
Status routines_command(store::Store&, Args&) { return unbuilt("routines"); }
Status routine_command(store::Store&, Args&) { return unbuilt("routine"); }
Status labels_command(store::Store&, Args&) { return unbuilt("labels"); }
Status label_command(store::Store&, Args&) { return unbuilt("label"); }
Status removed_command(store::Store&, Args&) { return unbuilt("removed"); }
Status export_command(store::Store&, Args&) { return unbuilt("export"); }
Status sync_command(store::Store&, Args&) { return unbuilt("sync"); }
Status restore_backup_command(const std::string&) { return unbuilt("restore-backup"); }

}  // namespace cli
