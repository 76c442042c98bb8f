/*
 * Guards a store write against a failing capture by running it inside a savepoint that is rolled
 * back on error, with a replaceable hook for tests, and reads back the uid list held in a drop
 * register.
 */
#include "core/sync/state/state.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/sync/state/day_regs.h"

namespace corvane::sync::state {
namespace {

std::function<store::Status(store::Connection&)>& capture_override() {
  static std::function<store::Status(store::Connection&)> f;
  return f;
}

}  // namespace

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
    // What the capture remembered of the registers it wrote is undone too.
    forget_day_regs(db);
  }
  // ROLLBACK TO undoes the writes but leaves the savepoint open, so the failed path has to pass
  // through this release too.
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
  // A parse without exceptions turns bad JSON into a discarded value, which is_array() refuses;
  // index 7 is read once eight elements are known to exist.
  if (!value.is_array() || value.size() < 8 || !value[7].is_array()) return uids;
  for (const auto& e : value[7])
    if (e.is_string()) uids.push_back(e.get<std::string>());
  return uids;
}

}  // namespace corvane::sync::state
