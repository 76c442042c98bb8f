// The search as the simplest reading of every day gives it, for tests that
// compare the store's quicker search with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/rules/labels.h"
#include "core/store/db.h"
#include "core/store/lists.h"

namespace testing_support::search {

inline std::string lower(std::string_view text) { return labels::lower(text); }

// The query must already be in lower case, since only the text is lowered here.
inline bool holds(std::string_view text, const std::string& query) { return lower(text).find(query) != std::string::npos; }

// The search as it reads without remembering anything: every day newest
// first, its page's lines, then its noted tasks by the day's statement.
inline std::vector<store::Hit> reference(store::Connection& db, std::string_view raw_query, const store::SearchOptions& o) {
  std::vector<store::Hit> hits;
  std::string from(md::text::trim(o.from)), to(md::text::trim(o.to));
  // Bounds given the wrong way round are swapped: 2024-05-10 to 2024-05-01 searches the same days
  // as the reverse. Comparing as text works for dates written year first.
  if (!from.empty() && !to.empty() && from > to) std::swap(from, to);
  std::vector<std::string> wanted;
  for (const auto& l : o.labels) wanted.push_back(lower(l));
  // Asking for both open and done, or for neither, means no filter by state; with exactly one set,
  // a task's done flag must equal o.done.
  const bool state = o.open != o.done;
  const bool filtered = state || !wanted.empty();
  const auto passes = [&](const md::Task& t) {
    if (state && t.done != o.done) return false;
    if (wanted.empty()) return true;
    // One shared label is enough, compared without regard to case.
    return std::any_of(t.labels.begin(), t.labels.end(), [&](const std::string& l) {
      return std::find(wanted.begin(), wanted.end(), lower(l)) != wanted.end();
    });
  };
  const std::string query = lower(md::text::trim(raw_query));
  // An empty query would be found in every line, so it answers nothing instead.
  if (query.empty()) return hits;
  auto days = db.prepare("SELECT date, body FROM day WHERE date >= ?1 AND (?2 = '' OR date <= ?2) ORDER BY date DESC");
  days->bind(1, from).bind(2, to);
  // The limit of 100 hits counts over all days together, so both inner loops test it as well.
  while (hits.size() < 100 && *days->step()) {
    const std::string date = days->text(0), body = days->text(1);
    const auto tasks = md::tasks(body);
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t last = kNone;
    // Walks the lines by offset, because tasks are located by offsets into the same body. For
    // "ab\ncd" the lines are 0 to 2 and 3 to 5; a final newline adds no empty line.
    for (std::size_t start = 0; start < body.size() && hits.size() < 100;) {
      std::size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      const std::string_view line(body.data() + start, end - start);
      if (holds(line, query)) {
        const md::Task* owner = nullptr;
        for (const auto& t : tasks)
          if (t.marker_at < end && t.text_end > start) {
            owner = &t;
            break;
          }
        if (!owner) {
          // A line outside any task has neither state nor labels, so a filter excludes it. A match
          // here also resets last, so a later line of the earlier task could give a hit again.
          if (!filtered) hits.push_back({date, std::string(md::text::trim(line)), std::nullopt, "", false, {}});
          last = kNone;
        } else if ((!filtered || passes(*owner)) && last != owner->index) {
          hits.push_back({date, std::string(md::text::trim(line)), owner->index, owner->text, owner->done,
                          owner->labels});
          last = owner->index;
        }
      }
      start = end + 1;
    }
    auto noted = db.prepare(
        "SELECT text, note, link, pos FROM task WHERE date = ?1 AND removed_at IS NULL "
        "AND (note <> '' OR link <> '') ORDER BY pos, id");
    noted->bind(1, date);
    while (hits.size() < 100 && *noted->step()) {
      // Note and link are searched as one text, line by line, with the note's lines first.
      const std::string joined = noted->text(1) + "\n" + noted->text(2);
      const std::int64_t pos = noted->int64(3);
      for (std::size_t start = 0; start <= joined.size();) {
        std::size_t end = joined.find('\n', start);
        if (end == std::string::npos) end = joined.size();
        std::string_view line(joined.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (holds(line, query)) {
          // The row's pos is used as an index into the tasks parsed from the page. With a filter
          // on, a row whose pos lies outside that list cannot be checked and is left out.
          const bool ok = !filtered || (pos >= 0 && static_cast<std::size_t>(pos) < tasks.size() &&
                                        passes(tasks[static_cast<std::size_t>(pos)]));
          if (ok) hits.push_back({date, noted->text(0) + ": " + std::string(md::text::trim(line)), std::nullopt, "",
                                  false, {}});
          // Ends at the first matching line, whether or not it passed the filter, so a task gives
          // at most one hit from its note and link.
          break;
        }
        start = end + 1;
      }
    }
  }
  return hits;
}

}  // namespace testing_support::search
