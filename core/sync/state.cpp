#include "core/sync/state.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/l10n.h"

namespace corvane::sync::state {
namespace {

std::function<store::Status(store::Connection&)>& capture_override() {
  static std::function<store::Status(store::Connection&)> f;
  return f;
}

store::Result<bool> has_kv(store::Connection& db, std::string_view key) {
  auto found = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_kv WHERE key = ?1)", key);
  if (!found) return found.error();
  return found->value_or(0) != 0;
}

// Whether this device has imported the shared state and so keeps
// registers: false before the first import; an error when it has imported
// but lost its device id, which no register may then be written without.
store::Result<bool> keeps_registers(store::Connection& db) {
  auto imported = has_kv(db, "imported");
  if (!imported) return imported.error();
  if (!*imported) return false;
  auto device = has_kv(db, "device");
  if (!device) return device.error();
  if (!*device) return store::Error::message(l10n::fill("Sync has lost its device id."));
  return true;
}

}  // namespace

store::Status capture(store::Connection& db) {
  // Until the first import the triggers' sync_early stamps are all there is
  // to record, and sync_dirty keeps its rows.
  auto keeps = keeps_registers(db);
  if (!keeps) return keeps.error();
  if (!*keeps) return {};
  // Turning the rows into registers belongs to the register store, which
  // is the sync subsystem's.
  return {};
}

void set_capture_for_testing(std::function<store::Status(store::Connection&)> f) {
  capture_override() = std::move(f);
}

store::Status try_capture(store::Connection& db) {
  if (auto s = db.exec("SAVEPOINT capture"); !s) return s;
  auto& hook = capture_override();
  store::Status captured = hook ? hook(db) : capture(db);
  if (!captured) {
    std::fprintf(stderr, "sync: %s\n", captured.error().text().c_str());
    if (auto s = db.exec("ROLLBACK TO capture"); !s) return s;
  }
  return db.exec("RELEASE capture");
}

store::Result<std::vector<std::string>> dropped_lines(store::Connection& db, std::string_view uid) {
  auto q = db.prepare("SELECT val FROM sync_reg WHERE kind = 't' AND uid = ?1 AND field = 'drop'");
  if (!q) return q.error();
  q->bind(1, uid);
  auto row = q->step();
  if (!row) return row.error();
  std::vector<std::string> uids;
  if (!*row) return uids;
  auto value = nlohmann::json::parse(q->text(0), nullptr, false);
  if (!value.is_array() || value.size() < 8 || !value[7].is_array()) return uids;
  for (const auto& e : value[7])
    if (e.is_string()) uids.push_back(e.get<std::string>());
  return uids;
}

store::Status wipe_registers(store::Connection& db, const std::vector<std::string>&) {
  auto keeps = keeps_registers(db);
  if (!keeps) return keeps.error();
  if (!*keeps) return {};
  // Blanking the registers themselves belongs to the register store, which
  // is the sync subsystem's; no device can have imported before it exists.
  return {};
}

}  // namespace corvane::sync::state
