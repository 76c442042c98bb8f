// Saving a whole day page from an editor, against the revision the editor
// loaded. When nobody changed the page since, the text is written as it
// is; when the page moved on, the editor's text is merged with the stored
// one so that neither side's task changes are lost, the editor's own text
// is kept as a revision of its own, and the answer's base_rev tells the
// page which revision its text became.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace store {
namespace {

// The kept text of (date, rev); none when it is gone.
Result<std::optional<std::string>> base_text(Connection& db, std::string_view date, std::int64_t rev) {
  auto q = db.prepare("SELECT body FROM revision WHERE date = ?1 AND rev = ?2");
  if (!q) return q.error();
  q->bind(1, date).bind(2, rev);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(q->text(0));
}

// Merges the editor's text into a page that moved on; answers the revision
// the editor's text became.
Result<std::int64_t> save_merged(Connection& db, std::string_view date, std::int64_t base_rev,
                                 std::string_view body, const StoredDay& stored) {
  auto kept = base_text(db, date, base_rev);
  if (!kept) return kept.error();
  const std::string base = kept->value_or("");
  std::string mine(body);
  if (*kept) {
    auto stripped = strip_purged(db, date, mine, base_rev, stored.body);
    if (!stripped) return stripped.error();
    mine = std::move(*stripped);
  }
  std::string merged = merge_day(base, mine, stored.body);
  if (*kept) {
    auto stripped = strip_purged(db, date, merged, base_rev, stored.body);
    if (!stripped) return stripped.error();
    merged = std::move(*stripped);
  }
  if (merged == mine) {
    if (auto s = write_day_checked(db, date, stored, merged); !s) return s.error();
    auto now = read_day(db, date);
    if (!now) return now.error();
    return now->rev;
  }
  if (merged == stored.body && mine == base) return base_rev;
  if (merged != stored.body && merged.size() > std::max(kDayLimit, stored.body.size())) return day_too_long();
  // Numbered past the kept revisions as well, as the day writer does: a day
  // row that fell behind them must not make this insert collide.
  auto newest = db.query_int("SELECT max(rev) FROM revision WHERE date = ?1", date);
  if (!newest) return newest.error();
  auto next = next_revision(stored.rev, newest->value_or(0));
  if (!next) return next.error();
  const std::int64_t mine_rev = *next;
  if (auto s = db.run("INSERT INTO revision(date, rev, body, at) VALUES(?1, ?2, ?3, datetime('now'))", date,
                      mine_rev, mine);
      !s)
    return s.error();
  if (auto s = write_day(db, date, StoredDay{stored.body, mine_rev}, merged, true); !s) return s.error();
  return mine_rev;
}

}  // namespace

Result<Day> Store::save(std::string_view date, std::int64_t base_rev, std::string_view body) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto answered = write([&]() -> Result<std::int64_t> {
    auto stored = read_day(conn_, date);
    if (!stored) return stored.error();
    if (stored->rev != base_rev) return save_merged(conn_, date, base_rev, body, *stored);
    if (auto s = write_day_checked(conn_, date, *stored, body); !s) return s.error();
    auto now = read_day(conn_, date);
    if (!now) return now.error();
    return now->rev;
  });
  if (!answered) return answered.error();
  auto view = day(date);
  if (!view) return view.error();
  view->base_rev = *answered;
  return view;
}

}  // namespace store
