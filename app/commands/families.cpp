#include "app/commands/families.h"

#include "app/commands/table.h"

namespace app {

// One line per family; add yours when its file lands.
void register_commands(Table& table) {
  register_system_commands(table);
  register_day_commands(table);
  register_calendar_commands(table);
  register_focus_commands(table);
  register_routine_commands(table);
  register_progress_commands(table);
  register_settings_commands(table);
  register_appearance_commands(table);
  register_export_commands(table);
  register_ai_commands(table);
}

}  // namespace app
