#pragma once

// One text column of a query's rows: the sync state reads lists of uids,
// dates and keys this way in many places.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"

namespace corvane::sync::state {

inline store::Result<std::vector<std::string>> column(store::Connection& db, std::string_view sql,
                                                      std::optional<std::string_view> bound = std::nullopt) {
  auto q = db.prepare(sql);
  if (!q) return q.error();
  if (bound) q->bind(1, *bound);
  auto out = q->texts();
  q->reset();
  return out;
}

inline store::Result<std::vector<std::string>> column(store::Connection& db, std::string_view sql, std::int64_t id) {
  auto q = db.prepare(sql);
  if (!q) return q.error();
  q->bind(1, id);
  auto out = q->texts();
  q->reset();
  return out;
}

}  // namespace corvane::sync::state
