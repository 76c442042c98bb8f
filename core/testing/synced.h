// A store that keeps sync registers, for tests of the change capture: the
// first import counted as done and a device id set, so every write's
// capture turns its changes into registers.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/sync/state/reg.h"

namespace testing_support {

// The identifier sync derives from `parts` (hand-outs, origins, the
// identities of records made before sync), for tests that expect one.
std::string derived_id(std::initializer_list<std::string_view> parts);

// Replaces the change capture while it lives, for tests of what a failing
// or an idle capture does; the real one is back when it goes.
class CaptureScope {
 public:
  explicit CaptureScope(std::function<store::Status(store::Connection&)> capture);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
};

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

// Fails the running test unless the database at `db` holds a register whose
// value contains `text` and nothing is left uncaptured: what a program's
// write must leave when its store captures. `context` goes with a failure.
void expect_captured(const std::filesystem::path& db, std::string_view text, const std::string& context = "");

}  // namespace testing_support
