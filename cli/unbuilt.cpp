// Stand-ins for the subcommand families this build does not have yet:
// each fails with one clear line. A family's own file replaces its line.
#include "cli/commands.h"

namespace cli {

Error unbuilt(std::string_view word) {
  return said("\"corvane " + std::string(word) + "\" is not available in this build yet.");
}

}  // namespace cli
