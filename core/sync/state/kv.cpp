/*
 * Reads and writes single texts in sync_kv and parses those that hold integers. A database failure
 * is returned as an error, while a missing key is a successful answer of none. kv_int builds on
 * kv_get and decimal_int.
 */
#include "core/sync/state/kv.h"

#include <charconv>

namespace corvane::sync::state {

store::Result<std::optional<std::string>> kv_get(store::Connection& db, std::string_view key) {
  auto q = db.prepare("SELECT value FROM sync_kv WHERE key = ?1");
  if (!q) return q.error();
  q->bind(1, key);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(q->text(0));
}

store::Status kv_set(store::Connection& db, std::string_view key, std::optional<std::string_view> value) {
  if (!value) return db.run("DELETE FROM sync_kv WHERE key = ?1", key);
  // Replacing lets a key be set again without a delete first.
  return db.run("INSERT OR REPLACE INTO sync_kv(key, value) VALUES(?1, ?2)", key, *value);
}

std::optional<std::int64_t> decimal_int(std::string_view text) {
  // from_chars takes a minus but no plus; a plus is allowed here, and only
  // in front of digits.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would lose its plus and be read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  // An empty text or a number beyond 64 bits sets `ec`; the end test refuses leftovers, as in
  // "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

store::Result<std::optional<std::int64_t>> kv_int(store::Connection& db, std::string_view key) {
  auto text = kv_get(db, key);
  if (!text) return text.error();
  if (!*text) return std::optional<std::int64_t>();
  return decimal_int(**text);
}

}  // namespace corvane::sync::state
