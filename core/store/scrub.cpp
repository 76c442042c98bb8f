// Cleaning a day's kept versions after a purge: the purged tasks' lines
// leave every version, while as many lines of each text stay as there are
// tasks that still carry it (another live or removed task may have exactly
// the same text). The purged rows keep only a mark of their text, and the
// newest version a line of it was found in, so that an editor's text based
// on an older version can be recognised later. A task renamed in between
// leaves its older wording too.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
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

// Per purged text: the lines that still belong to a task that keeps it.
Result<std::unordered_map<std::string, std::int64_t>> owners(Connection& db, std::string_view date,
                                                             const std::vector<std::string>& texts,
                                                             const std::unordered_set<std::int64_t>& purging) {
  std::unordered_map<std::string, std::int64_t> count;
  for (const auto& t : texts)
    if (!t.empty()) count.emplace(t, 0);
  if (count.empty()) return count;
  auto q = db.prepare("SELECT id, text FROM task WHERE date = ?1 AND purged_at IS NULL");
  if (!q) return q.error();
  q->bind(1, date);
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    if (purging.count(q->int64(0))) continue;
    if (auto it = count.find(q->text(1)); it != count.end()) ++it->second;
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

// The texts a purged task's line had in older versions before it read
// `text`, so that a rename does not leave the older wording behind. Going
// from the newest version back, a version that lacks the text but holds
// the same tasks as the next newer one except for exactly one other text
// shows where the task was renamed; the walk stops at anything less plain.
std::vector<std::string> earlier_texts(const std::vector<std::vector<std::string>>& newest_first, std::string text) {
  std::vector<std::string> found;
  // The newer version of the pair, once one holding the text was met.
  const std::vector<std::string>* newer = nullptr;
  for (const std::vector<std::string>& older : newest_first) {
    const bool holds = std::find(older.begin(), older.end(), text) != older.end();
    if (!newer && !holds) continue;
    if (!holds) {
      if (older.size() != newer->size()) break;
      std::vector<std::string> was = older, now = *newer;
      std::sort(was.begin(), was.end());
      std::sort(now.begin(), now.end());
      std::vector<std::string> gone, came;
      std::set_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(gone));
      std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::back_inserter(came));
      if (gone.size() != 1 || came.size() != 1 || came.front() != text) break;
      text = gone.front();
      if (std::find(found.begin(), found.end(), text) != found.end()) break;
      found.push_back(text);
    }
    newer = &older;
  }
  return found;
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
  const std::unordered_set<std::int64_t> purging(ids.begin(), ids.end());
  auto revs = version_numbers(db, date);
  if (!revs) return revs.error();
  std::sort(revs->begin(), revs->end());
  std::vector<std::string> all_texts = texts;
  {
    std::vector<std::vector<std::string>> newest_first;
    for (auto rev = revs->rbegin(); rev != revs->rend(); ++rev) {
      auto body = version_body(db, date, *rev);
      if (!body) return body.error();
      if (!*body) continue;
      std::vector<std::string> tasks;
      for (md::Task& t : md::tasks(**body)) tasks.push_back(std::move(t.text));
      newest_first.push_back(std::move(tasks));
    }
    for (const std::string& text : texts)
      for (std::string& earlier : earlier_texts(newest_first, text)) all_texts.push_back(std::move(earlier));
  }
  auto count = owners(db, date, all_texts, purging);
  if (!count) return count.error();
  if (count->empty()) return 0;
  std::unordered_map<std::string, std::int64_t> highest;
  std::int64_t kept = 0;
  for (const std::int64_t rev : *revs) {
    auto body = version_body(db, date, rev);
    if (!body) return body.error();
    if (!*body) continue;
    const std::string& page = **body;
    std::unordered_map<std::string, std::int64_t> seen;
    std::vector<std::size_t> noted;
    for (const md::Task& t : md::tasks(page)) {
      auto it = count->find(t.text);
      if (it == count->end() || ++seen[t.text] <= it->second) continue;
      noted.push_back(t.index);
      auto& h = highest.try_emplace(t.text, rev).first->second;
      if (rev > h) h = rev;
    }
    if (noted.empty()) continue;
    auto cut = md::cut(page, noted);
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
