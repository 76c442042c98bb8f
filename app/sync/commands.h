// The sync family's command bodies: each copies its bound inputs into the
// job of its name (jobs.h) and runs it. Programs register the family after
// the command layer's own (register_commands).
#pragma once

namespace app {

class Table;

void register_sync_commands(Table& table);

}  // namespace app
