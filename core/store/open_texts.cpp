// The remembered open texts: a row a month in `open_text_month` with, for
// each day of the month that has a page, its date, its stored open count
// and its open texts (the whole row NULL while the month is still to be
// read from its pages), kept in step with the day table by triggers that
// forget a month whenever one of its days changes. A month, not a day, to
// a row: the list then reads some hundred rows for ten years rather than
// thousands.
#include "core/store/open_texts.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "core/md/md.h"
#include "core/store/fact_hold.h"
#include "core/store/lists.h"
#include "core/store/store.h"

namespace store {
namespace {

// One statement per line, as SQLite keeps them in sqlite_master, so a
// restored copy's objects compare equal to a fresh file's. A month is the
// first seven characters of its days' dates. The triggers take a row away
// before making it again rather than say "OR REPLACE", which the statement
// that fires them would override.
constexpr std::string_view kMakeOpenTexts = R"sql(
CREATE TABLE open_text_month(month TEXT PRIMARY KEY, days TEXT) WITHOUT ROWID;
CREATE TRIGGER open_text_added AFTER INSERT ON day BEGIN DELETE FROM open_text_month WHERE month = substr(new.date, 1, 7); INSERT INTO open_text_month(month, days) VALUES(substr(new.date, 1, 7), NULL); END;
CREATE TRIGGER open_text_changed AFTER UPDATE OF date, body, open ON day BEGIN DELETE FROM open_text_month WHERE month IN (substr(old.date, 1, 7), substr(new.date, 1, 7)); INSERT INTO open_text_month(month, days) VALUES(substr(old.date, 1, 7), NULL); INSERT INTO open_text_month(month, days) SELECT substr(new.date, 1, 7), NULL WHERE substr(new.date, 1, 7) <> substr(old.date, 1, 7); END;
CREATE TRIGGER open_text_gone AFTER DELETE ON day BEGIN DELETE FROM open_text_month WHERE month = substr(old.date, 1, 7); INSERT INTO open_text_month(month, days) VALUES(substr(old.date, 1, 7), NULL); END;
INSERT INTO open_text_month(month, days) SELECT DISTINCT substr(date, 1, 7), NULL FROM day;
)sql";

// Whatever holds one of the names, triggers, views and indexes before
// tables: a file handed over could hold a view or an index of that name.
constexpr std::string_view kOpenTextHolders =
    "SELECT type, name FROM main.sqlite_master WHERE name IN ('open_text_month', 'open_text_added', "
    "'open_text_changed', 'open_text_gone') AND type IN ('trigger', 'view', 'index', 'table') "
    "ORDER BY type = 'table', name";

constexpr SchemaObject kOpenTextObjects[] = {{"table", "open_text_month", "open_text_month"},
                                             {"trigger", "open_text_added", "day"},
                                             {"trigger", "open_text_changed", "day"},
                                             {"trigger", "open_text_gone", "day"}};

void add_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

void add_open_texts(std::string& out, const std::vector<md::Task>& tasks) {
  for (const md::Task& task : tasks)
    if (!task.done) add_field(out, task.text);
}

// Takes the first text off `rest`; false when it is not as written here.
bool next_open_text(std::string_view& rest, std::string_view& text) {
  // A length of more than eight digits is not taken: such a day (none the
  // day writer makes) is read from its page instead.
  std::size_t size = 0, digits = 0;
  while (digits < rest.size() && digits < 8 && rest[digits] >= '0' && rest[digits] <= '9')
    size = size * 10 + static_cast<std::size_t>(rest[digits++] - '0');
  if (digits == 0 || digits >= rest.size() || rest[digits] != ':') return false;
  rest.remove_prefix(digits + 1);
  if (size > rest.size()) return false;
  text = rest.substr(0, size);
  rest.remove_prefix(size);
  return true;
}

// One day of a month's row: its date, whether its stored open count is
// above zero (what puts it in the list), and its open texts, each a view
// into `all` from `first` on.
struct KeptDay {
  std::string_view date;
  bool shown = false;
  std::string_view texts;
  std::size_t first = 0, count = 0;
};

// A month's row as it is written: each day as three fields, its date, "1"
// or "0" for whether it is shown, and its texts, in date order.
void add_day(std::string& out, std::string_view date, bool shown, std::string_view texts) {
  add_field(out, date);
  add_field(out, shown ? "1" : "0");
  add_field(out, texts);
}

// The days of a month's row in date order, the texts of those shown in
// `all`; false when the row is not as written here.
bool decode_month(std::string_view days, std::vector<KeptDay>& out, std::vector<std::string_view>& all) {
  out.clear();
  all.clear();
  std::string_view date, shown, texts;
  while (!days.empty()) {
    if (!next_open_text(days, date) || !next_open_text(days, shown) || !next_open_text(days, texts)) return false;
    if (shown != "0" && shown != "1") return false;
    KeptDay day{date, shown == "1", texts, all.size(), 0};
    if (day.shown && !decode_open_texts(texts, all)) return false;
    day.count = all.size() - day.first;
    out.push_back(day);
  }
  return true;
}

// The month's row read afresh from its days' pages: the first seven
// characters of a date, as SQLite counts them, name its month.
Result<std::string> month_from_pages(Connection& db, std::string_view month) {
  auto q = db.prepare(
      "SELECT date, open > 0, body, substr(date, 1, 7) = ?1 FROM day WHERE date >= ?1 ORDER BY date");
  if (!q) return q.error();
  q->bind(1, month);
  std::string out;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    // The dates of a month follow one another, from the month's name on.
    if (!*more || q->int64(3) == 0) return out;
    add_day(out, q->text_view(0), q->int64(1) != 0, encode_open_texts(md::tasks(q->text_view(2))));
  }
}

// The list read from every page, for a file whose remembered texts cannot
// be trusted or read (opened only for reading before it had them).
Status each_page_texts(Connection& db, std::string_view from, std::string_view to, const OpenTextsEach& each) {
  auto q = db.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::vector<std::string> owned;
  std::vector<std::string_view> texts;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) return {};
    owned.clear();
    for (md::Task& task : md::tasks(q->text_view(1)))
      if (!task.done) owned.push_back(std::move(task.text));
    texts.assign(owned.begin(), owned.end());
    each(q->text_view(0), texts);
  }
}

// The months of the range, newest first, each as its row gives it or, when
// the row does not, as its pages do: then `month(name, days, texts, fresh)`
// is also given the row read afresh. It may stop the walk with an error.
template <class F>
Status each_month(Connection& db, std::string_view from, std::string_view to, F&& month) {
  auto q = db.prepare(
      "SELECT month, days FROM open_text_month WHERE month BETWEEN substr(?1, 1, 7) AND substr(?2, 1, 7) "
      "ORDER BY month DESC");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::vector<KeptDay> days;
  std::vector<std::string_view> texts;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) return {};
    const std::string_view name = q->text_view(0);
    if (!q->is_null(1) && decode_month(q->text_view(1), days, texts)) {
      if (auto s = month(name, days, texts, nullptr); !s) return s;
      continue;
    }
    auto fresh = month_from_pages(db, name);
    if (!fresh) return fresh.error();
    // What was just written here reads back whole.
    if (!decode_month(*fresh, days, texts)) days.clear();
    if (auto s = month(name, days, texts, &*fresh); !s) return s;
  }
}

// One reading of the list inside the caller's snapshot; `any_stale` tells
// whether a month was read from its pages.
Status each_kept_texts(Connection& db, std::string_view from, std::string_view to, const OpenTextsEach& each,
                       bool& any_stale) {
  // Without all of its triggers the table may hold texts of pages since
  // changed.
  auto whole = count_made(db, kOpenTextObjects);
  if (!whole) return whole.error();
  if (*whole != std::size(kOpenTextObjects)) return each_page_texts(db, from, to, each);
  std::vector<std::string_view> shown;
  return each_month(db, from, to,
                    [&](std::string_view, const std::vector<KeptDay>& days, const std::vector<std::string_view>& texts,
                        const std::string* fresh) -> Status {
                      any_stale = any_stale || fresh;
                      for (auto day = days.rbegin(); day != days.rend(); ++day) {
                        if (!day->shown || day->date < from || day->date > to) continue;
                        shown.assign(texts.begin() + static_cast<std::ptrdiff_t>(day->first),
                                     texts.begin() + static_cast<std::ptrdiff_t>(day->first + day->count));
                        each(day->date, shown);
                      }
                      return {};
                    });
}

}  // namespace

Made open_texts_made() { return kOpenTextObjects; }

Status ensure_open_texts(Connection& db) {
  return ensure_made(db, open_texts_made(), kOpenTextHolders, kMakeOpenTexts);
}

Status drop_open_texts(Connection& db) {
  return drop_holders(db, kOpenTextHolders);
}

std::string encode_open_texts(const std::vector<md::Task>& tasks) {
  std::string out;
  add_open_texts(out, tasks);
  return out;
}

bool decode_open_texts(std::string_view stored, std::vector<std::string_view>& out) {
  const std::size_t before = out.size();
  std::string_view text;
  while (!stored.empty()) {
    if (!next_open_text(stored, text)) {
      out.resize(before);
      return false;
    }
    out.push_back(text);
  }
  return true;
}

OpenTextsBefore open_texts_before(Connection& db, std::string_view date) {
  // A file without the table, or a statement that fails, leaves the month
  // to be read from its pages; the write itself goes on.
  OpenTextsBefore before;
  auto q = db.prepare("SELECT days FROM open_text_month WHERE month = substr(?1, 1, 7)");
  if (!q) return before;
  q->bind(1, date);
  auto row = q->step();
  if (!row) return before;
  // No row: no day of the month has a page yet.
  if (*row && q->is_null(0)) return before;
  if (*row) before.days = q->text(0);
  before.known = true;
  return before;
}

Status remember_open_texts(Connection& db, std::string_view date, std::int64_t open,
                           const std::vector<md::Task>& tasks, const OpenTextsBefore& before) {
  if (!before.known) return {};
  std::vector<KeptDay> days;
  std::vector<std::string_view> unused;
  if (!decode_month(before.days, days, unused)) return {};
  const std::string texts = encode_open_texts(tasks);
  std::string row;
  row.reserve(before.days.size() + texts.size() + 32);
  bool placed = false;
  for (const KeptDay& day : days) {
    if (!placed && day.date >= date) {
      add_day(row, date, open > 0, texts);
      placed = true;
      if (day.date == date) continue;
    }
    add_day(row, day.date, day.shown, day.texts);
  }
  if (!placed) add_day(row, date, open > 0, texts);
  auto q = db.prepare("UPDATE open_text_month SET days = ?2 WHERE month = substr(?1, 1, 7)");
  if (!q) return {};
  q->bind(1, date).bind(2, row);
  if (auto s = q->run(); !s) {
    // Taken away since the statement was made: nothing to keep.
    auto there = db.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'open_text_month'");
    if (there && there->value_or(0) == 0) return {};
    return s;
  }
  return {};
}

Status each_open_texts(Connection& db, std::string_view from, std::string_view to, const OpenTextsEach& each) {
  bool any_stale = false;
  if (db.in_transaction()) return each_kept_texts(db, from, to, each, any_stale);
  Status read;
  {
    // The months are read through a mapping of the file, as the backup
    // reads it: without a system call and a copy of each page into memory
    // of its own. The mapping is given up again after the read.
    auto was = db.query_int("PRAGMA mmap_size");
    const bool mapped = was && db.exec("PRAGMA mmap_size = 268435456");
    read = db.begin_deferred();
    if (read) {
      read = each_kept_texts(db, from, to, each, any_stale);
      db.rollback_quietly();
    }
    if (mapped) (void)db.exec("PRAGMA mmap_size = " + std::to_string(was->value_or(0)));
  }
  if (!read || !any_stale || sqlite3_db_readonly(db.raw(), "main") != 0) return read;
  // Some months were read from their pages: they are remembered when the
  // file can be written this moment, read again under the write lock so
  // that no other writer comes between the reading and the writing.
  FactHold hold(db);
  if (!hold.writes()) return {};
  std::vector<std::pair<std::string, std::string>> fresh;
  auto again = each_month(db, from, to,
                          [&](std::string_view name, const std::vector<KeptDay>&, const std::vector<std::string_view>&,
                              const std::string* row) -> Status {
                            if (row) fresh.emplace_back(std::string(name), *row);
                            return {};
                          });
  if (!again) return {};
  for (const auto& [name, row] : fresh)
    if (!db.run("UPDATE open_text_month SET days = ?2 WHERE month = ?1", name, row)) return {};
  hold.finish();
  return {};
}

Result<std::vector<DayTexts>> open_texts(Connection& db, std::string_view from, std::string_view to) {
  std::vector<DayTexts> out;
  auto read = each_open_texts(db, from, to, [&](std::string_view date, const std::vector<std::string_view>& texts) {
    out.push_back({std::string(date), std::vector<std::string>(texts.begin(), texts.end())});
  });
  if (!read) return read.error();
  return out;
}

Status Store::each_unfinished_text(
    std::string_view from, std::string_view to,
    const std::function<void(std::string_view, const std::vector<std::string_view>&)>& each) {
  return each_open_texts(conn_, from, to, each);
}

}  // namespace store
