#include "core/sync/apply.h"

#include <charconv>

#include "core/sync/crypt.h"

namespace corvane::sync::state {

store::Result<std::int64_t> task_row(store::Connection& db, std::string_view uid) {
  auto id = db.query_int("SELECT id FROM task WHERE uid = ?1", uid);
  if (!id) return id.error();
  if (*id) return **id;
  if (auto s = db.run("INSERT INTO task(uid, date, pos, text, added_at, removed_at) VALUES(?1, '', 0, '', 0, 1)", uid);
      !s)
    return s.error();
  return db.last_insert_rowid();
}

std::int64_t placeholder_routine_id(std::string_view routine_uid) {
  const std::string id = crypt::derived_id({routine_uid});
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + 12, n, 16);
  if (ec != std::errc() || end != id.data() + 12 || n < 2) return -1;
  return -n;
}

store::Status apply_task(store::Connection&, std::string_view) {
  // SEAM: filled in with the take-in of merged registers.
  return {};
}

store::Status apply_days(store::Connection&, const std::set<std::string>&, const std::vector<std::string>&) {
  // SEAM: filled in with the take-in of merged registers.
  return {};
}

store::Status reapply_tasks(store::Connection& db, const std::vector<std::string>& uids) {
  for (const std::string& uid : uids)
    if (auto s = apply_task(db, uid); !s) return s;
  return {};
}

}  // namespace corvane::sync::state
