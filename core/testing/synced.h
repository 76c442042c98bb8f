// A store that keeps sync registers, for tests of the change capture: the
// first import counted as done and a device id set, so every write's
// capture turns its changes into registers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/sync/state/reg.h"

namespace testing_support {

// Marks the first import as done with `device` as this device's id.
void start_sync(store::Connection& db, std::string_view device = "dev1");

// The day's text rebuilt from its line registers.
std::string rebuilt_day(store::Connection& db, std::string_view day);

// Every register, in key order.
std::vector<corvane::sync::state::Reg> registers(store::Connection& db);

// The registers of one uid as "kind field value" lines, in field order.
std::vector<std::string> fields_of(store::Connection& db, std::string_view uid);

// The value (JSON text) of one register; "" when there is none.
std::string value_of(store::Connection& db, std::string_view kind, std::string_view uid, std::string_view field);

// The marks (kind "stale" and "later") and changes left in sync_dirty, as
// "kind id" lines.
std::vector<std::string> dirty(store::Connection& db);

}  // namespace testing_support
