/*
 * Rolls back writes that a failed command leaves open, guards one pending edit with a mutex, and
 * reads settings with a default. Setting the edit tells the listener; taking it does not. Callers
 * see a failed setting read as the default, not as an error.
 */
#include "app/commands/db_access.h"

#include <cstdio>

namespace app {

void Db::settle() {
  auto& conn = store_.db();
  if (!conn.in_transaction()) return;
  std::fputs("store: a write left open by a failed command was rolled back\n", stderr);
  conn.rollback_quietly();
}

Db::Guard::~Guard() {
  if (std::uncaught_exceptions() > faults) store.db().rollback_quietly();
}

void Draft::set(Pending pending) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(pending);
  }
  // Called after mutex_ is released, so the listener can call peek() or take() without deadlock.
  tell();
}

std::optional<Pending> Draft::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(pending_);
  // A moved-from optional still holds a value, so it must be reset to count as empty.
  pending_.reset();
  return out;
}

void Draft::on_change(std::function<void()> changed) {
  std::lock_guard lock(told_mutex_);
  changed_ = std::move(changed);
}

void Draft::tell() {
  std::lock_guard lock(told_mutex_);
  if (changed_) changed_();
}

std::optional<Pending> Draft::peek() {
  std::lock_guard lock(mutex_);
  return pending_;
}

void set_draft(Draft& draft, Pending pending) { draft.set(std::move(pending)); }

bool switch_on(Db& db, std::string_view key) {
  auto stored = db.with([&](store::Store& s) { return s.setting(key); });
  // A failed read and an unset key both count as on.
  if (!stored || !*stored) return true;
  return **stored != "off";
}

std::string time_setting(Db& db, std::string_view key, std::string_view fallback) {
  auto stored = db.with([&](store::Store& s) { return s.setting(key); });
  if (!stored || !*stored) return std::string(fallback);
  return **stored;
}

}  // namespace app
