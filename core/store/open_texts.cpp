// The remembered open texts: a row a day in `open_text_day` with the day's
// stored open count and its texts (NULL while still to be read from the
// page), kept in step with the day table by triggers that make a day's row
// afresh whenever its page or its count changes.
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
// restored copy's objects compare equal to a fresh file's.
constexpr std::string_view kMakeOpenTexts = R"sql(
CREATE TABLE open_text_day(date TEXT PRIMARY KEY, open INTEGER NOT NULL, texts TEXT) WITHOUT ROWID;
CREATE TRIGGER open_text_added AFTER INSERT ON day BEGIN DELETE FROM open_text_day WHERE date = new.date; INSERT INTO open_text_day(date, open, texts) VALUES(new.date, new.open, NULL); END;
CREATE TRIGGER open_text_changed AFTER UPDATE OF date, body, open ON day BEGIN DELETE FROM open_text_day WHERE date IN (old.date, new.date); INSERT INTO open_text_day(date, open, texts) VALUES(new.date, new.open, NULL); END;
CREATE TRIGGER open_text_gone AFTER DELETE ON day BEGIN DELETE FROM open_text_day WHERE date = old.date; END;
INSERT INTO open_text_day(date, open, texts) SELECT date, open, NULL FROM day;
)sql";

// Whatever holds one of the names, triggers, views and indexes before
// tables: a file handed over could hold a view or an index of that name.
constexpr std::string_view kOpenTextHolders =
    "SELECT type, name FROM main.sqlite_master WHERE name IN ('open_text_day', 'open_text_added', "
    "'open_text_changed', 'open_text_gone') AND type IN ('trigger', 'view', 'index', 'table') "
    "ORDER BY type = 'table', name";

constexpr std::string_view kCountOpenTextObjects =
    "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'open_text_day') OR "
    "(type = 'trigger' AND tbl_name = 'day' AND name IN ('open_text_added', 'open_text_changed', "
    "'open_text_gone'))";

void add_open_texts(std::string& out, const std::vector<md::Task>& tasks) {
  for (const md::Task& task : tasks) {
    if (task.done) continue;
    out += std::to_string(task.text.size());
    out += ':';
    out += task.text;
  }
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

struct Stale {
  std::string date;
  std::string body;
  std::string texts;
};

// The open texts of a page read in full.
void add_page_texts(std::string_view body, std::vector<std::string>& owned, std::vector<std::string_view>& texts) {
  owned.clear();
  for (md::Task& task : md::tasks(body))
    if (!task.done) owned.push_back(std::move(task.text));
  texts.assign(owned.begin(), owned.end());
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
    add_page_texts(q->text_view(1), owned, texts);
    each(q->text_view(0), texts);
  }
}

// One reading of the list inside the caller's snapshot. Days whose texts
// are not remembered are read from their pages and handed back in `stale`
// with their pages, to be remembered.
Status each_kept_texts(Connection& db, std::string_view from, std::string_view to, const OpenTextsEach& each,
                       std::vector<Stale>& stale) {
  // Without all of its triggers the table may hold texts of pages since
  // changed.
  auto whole = db.query_int(kCountOpenTextObjects);
  if (!whole) return whole.error();
  if (whole->value_or(0) != 4) return each_page_texts(db, from, to, each);
  // The table has a row for every day, with its count: one read in date
  // order, the pages only of days whose texts are not remembered.
  auto kept = db.prepare(
      "SELECT date, texts FROM open_text_day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  if (!kept) return kept.error();
  kept->bind(1, from).bind(2, to);
  std::vector<std::string_view> texts;
  for (;;) {
    auto more = kept->step();
    if (!more) return more.error();
    if (!*more) return {};
    const std::string_view date = kept->text_view(0);
    texts.clear();
    if (!kept->is_null(1) && decode_open_texts(kept->text_view(1), texts)) {
      each(date, texts);
      continue;
    }
    auto body = db.prepare("SELECT body FROM day WHERE date = ?1");
    if (!body) return body.error();
    body->bind(1, date);
    auto row = body->step();
    if (!row) return row.error();
    const std::vector<md::Task> tasks = *row ? md::tasks(body->text_view(0)) : std::vector<md::Task>{};
    texts.clear();
    for (const md::Task& task : tasks)
      if (!task.done) texts.push_back(task.text);
    each(date, texts);
    if (*row) stale.push_back({std::string(date), std::string(body->text_view(0)), encode_open_texts(tasks)});
  }
}

}  // namespace

Status ensure_open_texts(Connection& db) {
  return ensure_made(db, kCountOpenTextObjects, 4, kOpenTextHolders, kMakeOpenTexts);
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

Status remember_open_texts(Connection& db, std::string_view date, const std::vector<md::Task>& tasks) {
  // A file without the table (opened by something that never ran the
  // open's steps) keeps none; its pages are read instead.
  auto q = db.prepare("UPDATE open_text_day SET texts = ?2 WHERE date = ?1");
  if (!q) return {};
  q->bind(1, date).bind(2, encode_open_texts(tasks));
  if (auto s = q->run(); !s) {
    // Taken away since the statement was made: nothing to keep.
    auto there = db.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'open_text_day'");
    if (there && there->value_or(0) == 0) return {};
    return s;
  }
  return {};
}

Status each_open_texts(Connection& db, std::string_view from, std::string_view to, const OpenTextsEach& each) {
  std::vector<Stale> stale;
  if (db.in_transaction()) return each_kept_texts(db, from, to, each, stale);
  if (auto s = db.begin_deferred(); !s) return s;
  auto read = each_kept_texts(db, from, to, each, stale);
  db.rollback_quietly();
  if (!read || stale.empty() || sqlite3_db_readonly(db.raw(), "main") != 0) return read;
  // Some pages were read in full: their texts are remembered when the file
  // can be written this moment, each only while its page is still the one
  // that was read.
  FactHold hold(db);
  if (!hold.writes()) return {};
  for (const Stale& day : stale)
    if (!db.run("UPDATE open_text_day SET texts = ?3 WHERE date = ?1 AND texts IS NULL AND EXISTS "
                "(SELECT 1 FROM day WHERE date = ?1 AND body = ?2)",
                day.date, day.body, day.texts))
      return {};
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
