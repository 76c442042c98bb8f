// Registration of the command bodies, one function per family file. A
// family registers each of its names with Table::add; register_commands
// (families.cpp) calls every family of the command layer, so a name stays
// unknown until its family's line is there. The sync family sits above,
// with the app's sync code (app/sync/commands.h): a program registers it
// after these.
#pragma once

namespace app {

class Table;

// Every family below.
void register_commands(Table& table);

void register_system_commands(Table& table);    // system.cpp: shell, window and system
void register_day_commands(Table& table);       // day.cpp: day and task
void register_calendar_commands(Table& table);  // calendar.cpp: calendar, search, statistics, history
void register_settings_commands(Table& table);  // settings.cpp
void register_appearance_commands(Table& table);  // appearance.cpp
void register_focus_commands(Table& table);     // focus.cpp: focus and tracking
void register_routine_commands(Table& table);   // routines.cpp: routines and labels
void register_progress_commands(Table& table);  // progress.cpp: review, evening, progress, game, world
void register_export_commands(Table& table);    // export.cpp: export, links and purge
void register_ai_commands(Table& table);        // ai.cpp: connecting AI apps

}  // namespace app
