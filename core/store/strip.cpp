// Keeping tasks deleted for good out of a text that was based on an older
// version of their day: an editor opened before the purge still shows their
// lines, and saving it must not bring them back. A line is recognised by
// the purge mark of its text with a purged row's key, and only when that
// purge found the text in a version at least as new as the editor's base;
// lines that the stored page itself still has are never cut.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/store/store.h"

namespace store {
namespace {

struct PurgedRow {
  std::string key;
  std::string dropped;
};

Result<std::vector<PurgedRow>> purged_rows(Connection& db, std::string_view date) {
  auto q = db.prepare(
      "SELECT coalesce(uid, id), dropped FROM task WHERE date = ?1 AND purged_at IS NOT NULL AND dropped LIKE '#% %'");
  if (!q) return q.error();
  q->bind(1, date);
  std::vector<PurgedRow> rows;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    rows.push_back({q->text(0), q->text(1)});
  }
  return rows;
}

// A whole number: an optional sign and decimal digits, nothing else.
std::optional<std::int64_t> whole_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// How many purged rows mark this text as purged since `base_rev`.
std::int64_t purged_since(const std::vector<PurgedRow>& rows, const std::string& text, std::int64_t base_rev) {
  std::int64_t n = 0;
  for (const auto& r : rows) {
    const std::string mark = purge_mark(r.key, text);
    if (r.dropped.size() <= mark.size() || r.dropped.compare(0, mark.size(), mark) != 0 ||
        r.dropped[mark.size()] != ' ')
      continue;
    auto rev = whole_number(std::string_view(r.dropped).substr(mark.size() + 1));
    if (rev && *rev >= base_rev) ++n;
  }
  return n;
}

}  // namespace

Result<std::string> strip_purged(Connection& db, std::string_view date, std::string_view text, std::int64_t base_rev,
                                 std::string_view stored) {
  auto rows = purged_rows(db, date);
  if (!rows) return rows.error();
  if (rows->empty()) return std::string(text);
  const auto tasks = md::tasks(text);
  std::unordered_map<std::string, std::int64_t> surplus;
  for (const auto& t : tasks) ++surplus[t.text];
  for (const auto& t : md::tasks(stored))
    if (auto it = surplus.find(t.text); it != surplus.end()) --it->second;
  // The lines of each text that may go: no more than were purged since the
  // base, and never so many that the text falls below the stored page.
  std::unordered_map<std::string, std::int64_t> limit;
  for (const auto& [t, more] : surplus)
    if (more > 0) limit[t] = std::min(more, purged_since(*rows, t, base_rev));
  std::unordered_map<std::string, std::int64_t> seen;
  std::vector<std::size_t> cut;
  for (const auto& t : tasks) {
    auto it = limit.find(t.text);
    if (it != limit.end() && ++seen[t.text] <= it->second) cut.push_back(t.index);
  }
  if (cut.empty()) return std::string(text);
  auto rest = md::cut(text, cut);
  if (!rest) return std::string(text);
  return std::move(*rest);
}

}  // namespace store
