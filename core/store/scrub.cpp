// Cleaning a day's kept versions after a purge: the purged tasks' lines
// leave every version, while as many lines of each text stay as there are
// tasks that still carry it (another live or removed task may have exactly
// the same text). The purged rows keep only a mark of their text, and the
// newest version a line of it was found in, so that an editor's text based
// on an older version can be recognised later. A task renamed in between
// leaves its older wording too: its line is followed from each version to
// the one before it, save by save, as the task mirror paired them.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/store/store.h"

namespace store {
namespace {

Result<std::vector<std::int64_t>> version_numbers(Connection& db, std::string_view date) {
  auto q = db.prepare("SELECT rev FROM revision WHERE date = ?1");
  if (!q) return q.error();
  q->bind(1, date);
  return q->int64s();
}

// One version's page, read and let go before anything writes; none when
// the version is gone.
Result<std::optional<std::string>> version_body(Connection& db, std::string_view date, std::int64_t rev) {
  auto q = db.prepare("SELECT body FROM revision WHERE date = ?1 AND rev = ?2");
  if (!q) return q.error();
  q->bind(1, date).bind(2, rev);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(q->text(0));
}

// Per text of the day: the rows that keep it, and so as many of its lines
// in any version that still belong to somebody.
Result<std::unordered_map<std::string, std::int64_t>> owners(Connection& db, std::string_view date,
                                                             const std::unordered_set<std::int64_t>& purging) {
  std::unordered_map<std::string, std::int64_t> count;
  auto q = db.prepare("SELECT id, text FROM task WHERE date = ?1 AND purged_at IS NULL");
  if (!q) return q.error();
  q->bind(1, date);
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    if (!purging.count(q->int64(0))) ++count[q->text(1)];
  }
  return count;
}

// Writes each purged row's mark followed by the newest version its text
// was noted in.
Status note_versions(Connection& db, std::string_view date, const std::unordered_set<std::int64_t>& purging,
                     const std::unordered_map<std::string, std::int64_t>& highest) {
  struct Row {
    std::int64_t id;
    std::string key, mark;
  };
  std::vector<Row> rows;
  auto q = db.prepare(
      "SELECT id, coalesce(uid, id), dropped FROM task WHERE date = ?1 AND purged_at IS NOT NULL AND dropped LIKE "
      "'#%'");
  if (!q) return q.error();
  q->bind(1, date);
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    if (!purging.count(q->int64(0))) continue;
    std::string dropped = q->text(2);
    rows.push_back({q->int64(0), q->text(1), dropped.substr(0, dropped.find(' '))});
  }
  for (const Row& r : rows) {
    for (const auto& [text, rev] : highest) {
      if (purge_mark(r.key, text) != r.mark) continue;
      if (auto s = db.run("UPDATE task SET dropped = ?2 WHERE id = ?1", r.id, r.mark + " " + std::to_string(rev)); !s)
        return s;
      break;
    }
  }
  return {};
}

// The lines of one version that belong to purged tasks, each with the
// purged text of its task: the lines that the next newer version's purged
// lines were saved from, whatever they read then, and of the lines of each
// purged text, those beyond the ones that other tasks keep.
std::map<std::size_t, std::string> purged_lines(const std::vector<md::Task>& tasks,
                                                const std::vector<std::optional<std::string>>& followed,
                                                const std::unordered_set<std::string>& texts,
                                                const std::unordered_map<std::string, std::int64_t>& owned) {
  std::map<std::size_t, std::string> noted;
  std::unordered_map<std::string_view, std::int64_t> lines, taken;
  for (std::size_t line = 0; line < tasks.size(); ++line) {
    ++lines[tasks[line].text];
    if (followed[line]) {
      noted.emplace(line, *followed[line]);
      ++taken[tasks[line].text];
    }
  }
  std::unordered_map<std::string_view, std::int64_t> seen;
  for (std::size_t line = 0; line < tasks.size(); ++line) {
    const std::string& text = tasks[line].text;
    if (!texts.count(text) || noted.count(line)) continue;
    auto it = owned.find(text);
    const std::int64_t keep = it == owned.end() ? 0 : it->second;
    if (++seen[text] <= keep || taken[text] >= lines[text] - keep) continue;
    noted.emplace(line, text);
    ++taken[text];
  }
  return noted;
}

}  // namespace

std::string purge_mark(std::string_view key, std::string_view text) {
  std::string joined;
  joined.reserve(key.size() + 1 + text.size());
  joined.append(key).append("\n").append(text);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string mark = "#";
  for (unsigned char b : digest) {
    mark += kHex[b >> 4];
    mark += kHex[b & 0xF];
  }
  return mark;
}

Result<std::int64_t> scrub_revisions(Store& store, std::string_view date, const std::vector<std::string>& texts,
                                     const std::vector<std::int64_t>& ids) {
  return scrub_revisions(store.db(), date, texts, ids);
}

Result<std::int64_t> scrub_revisions(Connection& db, std::string_view date, const std::vector<std::string>& texts,
                                     const std::vector<std::int64_t>& ids) {
  std::unordered_set<std::string> purged;
  for (const auto& t : texts)
    if (!t.empty()) purged.insert(t);
  if (purged.empty()) return 0;
  const std::unordered_set<std::int64_t> purging(ids.begin(), ids.end());
  auto owned = owners(db, date, purging);
  if (!owned) return owned.error();
  auto revs = version_numbers(db, date);
  if (!revs) return revs.error();
  std::sort(revs->begin(), revs->end(), std::greater<>());
  std::unordered_map<std::string, std::int64_t> highest;
  std::int64_t kept = 0;
  // From the newest version back: the version after the one at hand, as
  // it was saved, and its purged lines with the texts they stand for.
  std::vector<md::Task> newer;
  std::map<std::size_t, std::string> newer_noted;
  for (const std::int64_t rev : *revs) {
    auto body = version_body(db, date, rev);
    if (!body) return body.error();
    if (!*body) continue;
    const std::string& page = **body;
    std::vector<md::Task> tasks = md::tasks(page);
    std::vector<std::optional<std::string>> followed(tasks.size());
    if (!newer_noted.empty()) {
      const auto from = pair_versions(tasks, newer);
      for (const auto& [line, origin] : newer_noted)
        if (from[line]) followed[*from[line]] = origin;
    }
    std::map<std::size_t, std::string> noted = purged_lines(tasks, followed, purged, *owned);
    newer = std::move(tasks);
    newer_noted = noted;
    if (noted.empty()) continue;
    std::vector<std::size_t> cut_at;
    for (const auto& [line, origin] : noted) {
      cut_at.push_back(newer[line].index);
      auto& h = highest.try_emplace(origin, rev).first->second;
      if (rev > h) h = rev;
    }
    auto cut = md::cut(page, cut_at);
    if (!cut) {
      ++kept;
      continue;
    }
    if (auto s = db.run("UPDATE revision SET body = ?3 WHERE date = ?1 AND rev = ?2", date, rev, *cut); !s)
      return s.error();
  }
  if (!highest.empty())
    if (auto s = note_versions(db, date, purging, highest); !s) return s.error();
  return kept;
}

}  // namespace store
