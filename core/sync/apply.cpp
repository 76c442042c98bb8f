#include "core/sync/apply.h"

#include <charconv>
#include <limits>

#include "core/sync/crypt.h"
#include "core/sync/json.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

// Element i of an array value; null when there is none.
const json& at(const json& v, std::size_t i) {
  static const json none;
  return v.is_array() && i < v.size() ? v[i] : none;
}

}  // namespace

store::Result<std::int64_t> task_row(store::Connection& db, std::string_view uid) {
  auto id = db.query_int("SELECT id FROM task WHERE uid = ?1", uid);
  if (!id) return id.error();
  if (*id) return **id;
  if (auto s = db.run("INSERT INTO task(uid, date, pos, text, added_at, removed_at) VALUES(?1, '', 0, '', 0, 1)", uid);
      !s)
    return s.error();
  return db.last_insert_rowid();
}

store::Result<std::optional<std::int64_t>> task_row_of(store::Connection& db, const nlohmann::json& uid) {
  if (!uid.is_string()) return std::optional<std::int64_t>();
  auto id = task_row(db, uid.get<std::string>());
  if (!id) return id.error();
  return std::optional<std::int64_t>(*id);
}

std::int64_t placeholder_routine_id(std::string_view routine_uid) {
  const std::string id = crypt::derived_id({routine_uid});
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + 12, n, 16);
  if (ec != std::errc() || end != id.data() + 12 || n < 2) return -1;
  return -n;
}

bool purged_drop(const nlohmann::json& drop) {
  return drop.is_array() && drop.size() >= 7 && drop[2] == json("") && drop[6] == json("");
}

std::optional<std::size_t> block_offset(const nlohmann::json& drop, const nlohmann::json& head_drop) {
  // Positions come from other devices and may be any whole numbers.
  const std::optional<std::int64_t> mine = json_int(at(drop, 5)), head = json_int(at(head_drop, 5));
  if (!mine || !head) return std::nullopt;
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(*mine, *head, &diff)) return std::nullopt;
  if (diff < 0) return 0;
  if (static_cast<std::uint64_t>(diff) > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(diff);
}

store::Status apply_task(store::Connection&, std::string_view) {
  // SEAM: writing a task's registers back into its row is not landed yet.
  return {};
}

store::Status apply_days(store::Connection&, const std::set<std::string>&, const std::vector<std::string>&) {
  // SEAM: rebuilding days from their line registers is not landed yet.
  return {};
}

store::Status reapply_tasks(store::Connection& db, const std::vector<std::string>& uids) {
  for (const std::string& uid : uids)
    if (auto s = apply_task(db, uid); !s) return s;
  return {};
}

}  // namespace corvane::sync::state
