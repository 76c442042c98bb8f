// The search's remembered bits: a row a month in `search_month` (its key
// the first seven characters of its days' dates), NULL while still to be
// gathered, else each of its days in date order as a byte of the date's
// length, the date, four bytes of the bits' length (lowest first) and the
// bits: a set of 2^k bits (k from 6 up) in which every three-byte piece of
// a line, hashed, sets one. A month a row keeps a search's reads across ten
// years to some hundred rows; a write marks its month to be gathered again.
#include "core/store/search_grams.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/rules/labels.h"
#include "core/store/fact_hold.h"
#include "core/store/folded.h"

namespace store {
namespace {

// One statement per line: the text SQLite keeps in sqlite_master carries
// no layout of ours, so a restored copy's objects compare equal to a fresh
// file's. A task's note or link can only give a hit while the task is
// live, so only a write that leaves a live task with one forgets its day.
constexpr std::string_view kMake = R"sql(
CREATE TABLE search_month(month TEXT PRIMARY KEY, grams BLOB) WITHOUT ROWID;
CREATE TRIGGER search_day_added AFTER INSERT ON day BEGIN DELETE FROM search_month WHERE month = substr(new.date, 1, 7); INSERT INTO search_month(month, grams) VALUES(substr(new.date, 1, 7), NULL); END;
CREATE TRIGGER search_day_changed AFTER UPDATE OF date, body ON day BEGIN DELETE FROM search_month WHERE month IN (substr(old.date, 1, 7), substr(new.date, 1, 7)); INSERT INTO search_month(month, grams) SELECT substr(old.date, 1, 7), NULL UNION SELECT substr(new.date, 1, 7), NULL; END;
CREATE TRIGGER search_day_gone AFTER DELETE ON day BEGIN DELETE FROM search_month WHERE month = substr(old.date, 1, 7); INSERT INTO search_month(month, grams) VALUES(substr(old.date, 1, 7), NULL); END;
CREATE TRIGGER search_task_added AFTER INSERT ON task WHEN new.removed_at IS NULL AND (new.note <> '' OR new.link <> '') BEGIN DELETE FROM search_month WHERE month = substr(new.date, 1, 7); INSERT INTO search_month(month, grams) VALUES(substr(new.date, 1, 7), NULL); END;
CREATE TRIGGER search_task_changed AFTER UPDATE OF date, note, link, removed_at ON task WHEN new.removed_at IS NULL AND (new.note <> '' OR new.link <> '') BEGIN DELETE FROM search_month WHERE month = substr(new.date, 1, 7); INSERT INTO search_month(month, grams) VALUES(substr(new.date, 1, 7), NULL); END;
INSERT INTO search_month(month, grams) SELECT DISTINCT substr(date, 1, 7), NULL FROM day;
)sql";

constexpr SchemaObject kObjects[] = {{"table", "search_month", "search_month"},
                                     {"trigger", "search_day_added", "day"},
                                     {"trigger", "search_day_changed", "day"},
                                     {"trigger", "search_day_gone", "day"},
                                     {"trigger", "search_task_added", "task"},
                                     {"trigger", "search_task_changed", "task"}};

// Whatever holds one of the names, triggers, views and indexes before
// tables: a file handed over could hold another kind of object of that name.
constexpr std::string_view kHolders =
    "SELECT type, name FROM main.sqlite_master WHERE name IN ('search_month', 'search_day_added', "
    "'search_day_changed', 'search_day_gone', 'search_task_added', 'search_task_changed') "
    "AND type IN ('trigger', 'view', 'index', 'table') ORDER BY type = 'table', name";

constexpr unsigned kFewestBits = 6;  // 64 bits, 8 bytes
constexpr unsigned kMostBits = 20;

std::uint32_t piece_at(std::string_view text, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 2])) << 16;
}

std::size_t bit_of(std::uint32_t piece, unsigned log2_bits) {
  return static_cast<std::size_t>((piece * 0x9E3779B1u) >> (32 - log2_bits));
}

void add_pieces(std::string_view text, std::vector<std::uint32_t>& out) {
  for (std::size_t at = 0; at + 3 <= text.size(); ++at) out.push_back(piece_at(text, at));
}

// The pieces of one line as each way of matching it sees it: its bytes
// with ASCII letters lowered (how an ASCII query is looked for), and for a
// line that is not all ASCII also its full lower-casing (how the others
// are, and an ASCII one in a line with a Kelvin sign or a dotted capital I).
void add_line(std::string_view line, std::vector<std::uint32_t>& out) {
  // Not even a short line is passed by: a dotted capital I, two bytes,
  // lowers to three.
  std::string lowered(line);
  for (char& c : lowered) c = ascii_lower(c);
  add_pieces(lowered, out);
  if (!is_ascii(line)) add_pieces(::labels::lower(line), out);
}

// The page's lines as the search cuts them.
void add_page(std::string_view body, std::vector<std::uint32_t>& out) {
  for (std::size_t start = 0; start < body.size();) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    add_line(body.substr(start, end - start), out);
    start = end + 1;
  }
}

// A task's note and link as the search cuts them: one text, note, a line
// break and link, each line without a final "\r".
void add_noted(const NoteAndLink& n, std::vector<std::uint32_t>& out) {
  const std::string joined = n.note + "\n" + n.link;
  for (std::size_t start = 0; start <= joined.size();) {
    std::size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    std::string_view line(joined.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    add_line(line, out);
    start = end + 1;
  }
}

// The number of bits of a day's bytes; 0 when they are not as written here.
unsigned log2_bits_of(std::size_t bytes) {
  for (unsigned k = kFewestBits; k <= kMostBits; ++k)
    if (bytes == (std::size_t{1} << k) / 8) return k;
  return 0;
}

// Gathers and stores the bits of the days of `month` unless they are
// already there; false on a failure.
bool remember_one(Connection& db, const std::string& month) {
  {
    auto known = db.prepare("SELECT grams FROM search_month WHERE month = ?1");
    if (!known) return false;
    known->bind(1, month);
    auto row = known->step();
    if (!row) return false;
    if (*row && sqlite3_column_type(known->raw(), 0) == SQLITE_BLOB) return true;
  }
  auto days = days_of_month(db, month);
  if (!days) return false;
  // A date too long to be written down leaves the month read in full.
  for (const auto& day : *days)
    if (day.first.size() > 255) return true;
  std::vector<DayGrams> grams;
  for (auto& [date, body] : *days) {
    std::vector<NoteAndLink> notes;
    auto noted = db.prepare(
        "SELECT note, link FROM task WHERE date = ?1 AND removed_at IS NULL AND (note <> '' OR link <> '')");
    if (!noted) return false;
    noted->bind(1, date);
    for (;;) {
      auto more = noted->step();
      if (!more) return false;
      if (!*more) break;
      notes.push_back({noted->text(0), noted->text(1)});
    }
    grams.push_back({std::move(date), day_grams(body, notes)});
  }
  // A month whose last day went keeps no row.
  if (grams.empty()) return static_cast<bool>(db.run("DELETE FROM search_month WHERE month = ?1", month));
  const std::string bytes = month_grams(grams);
  auto put = db.prepare("INSERT OR REPLACE INTO search_month(month, grams) VALUES(?1, ?2)");
  if (!put) return false;
  put->bind(1, month).bind_blob(2, bytes.data(), bytes.size());
  return static_cast<bool>(put->run());
}

}  // namespace

Made search_grams_made() { return kObjects; }

Status ensure_search_grams(Connection& db) { return ensure_made(db, search_grams_made(), kHolders, kMake); }

Status drop_search_grams(Connection& db) { return drop_holders(db, kHolders); }

std::string day_grams(std::string_view body, const std::vector<NoteAndLink>& notes) {
  std::vector<std::uint32_t> pieces;
  add_page(body, pieces);
  for (const auto& n : notes) add_noted(n, pieces);
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  if (pieces.empty()) return {};
  // Twice as many bits as pieces: about a quarter of them set, so a query
  // of four pieces passes a day that lacks it about once in three hundred.
  unsigned k = kFewestBits;
  while (k < kMostBits && (std::size_t{1} << k) < 2 * pieces.size()) ++k;
  std::string bits((std::size_t{1} << k) / 8, '\0');
  for (std::uint32_t p : pieces) {
    const std::size_t bit = bit_of(p, k);
    bits[bit / 8] = static_cast<char>(static_cast<unsigned char>(bits[bit / 8]) | (1u << (bit % 8)));
  }
  return bits;
}

GramFilter::GramFilter(std::string_view query) {
  if (query.size() < 3) return;
  active_ = true;
  for (std::size_t at = 0; at + 3 <= query.size(); ++at) pieces_.push_back(piece_at(query, at));
  std::sort(pieces_.begin(), pieces_.end());
  pieces_.erase(std::unique(pieces_.begin(), pieces_.end()), pieces_.end());
}

bool GramFilter::may_hold(std::string_view grams) const {
  if (!active_) return true;
  // No line of three bytes: no query of three can be in one.
  if (grams.empty()) return false;
  const unsigned k = log2_bits_of(grams.size());
  if (k == 0) return true;
  for (std::uint32_t p : pieces_) {
    const std::size_t bit = bit_of(p, k);
    if ((static_cast<unsigned char>(grams[bit / 8]) & (1u << (bit % 8))) == 0) return false;
  }
  return true;
}

std::string month_of(std::string_view date) {
  // Characters as SQLite's substr() counts them in the triggers: a byte
  // from 0xC0 up with the continuation bytes after it, or any other byte.
  std::size_t at = 0;
  for (int n = 0; n < 7 && at < date.size(); ++n) {
    if (static_cast<unsigned char>(date[at++]) < 0xC0) continue;
    while (at < date.size() && (static_cast<unsigned char>(date[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(date.substr(0, at));
}

Result<std::vector<std::pair<std::string, std::string>>> days_of_month(Connection& db, std::string_view month) {
  // The month's dates come together from its first on, however the rest of
  // them is written.
  auto q = db.prepare("SELECT date, body FROM day WHERE date >= ?1 ORDER BY date");
  if (!q) return q.error();
  q->bind(1, month);
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    if (month_of(q->text_view(0)) != month) break;
    out.emplace_back(q->text(0), q->text(1));
  }
  return out;
}

std::string month_grams(const std::vector<DayGrams>& days) {
  std::string out;
  for (const auto& d : days) {
    out += static_cast<char>(static_cast<unsigned char>(d.date.size()));
    out += d.date;
    const auto n = static_cast<std::uint32_t>(d.bits.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    out += d.bits;
  }
  return out;
}

std::optional<std::vector<DayGramsView>> month_days(std::string_view bytes) {
  std::vector<DayGramsView> out;
  while (!bytes.empty()) {
    const std::size_t length = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() < 1 + length + 4) return std::nullopt;
    const std::string_view date = bytes.substr(1, length);
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1 + length + i])) << (8 * i);
    bytes.remove_prefix(1 + length + 4);
    if (bytes.size() < n) return std::nullopt;
    out.push_back({date, bytes.substr(0, n)});
    bytes.remove_prefix(n);
  }
  return out;
}

void remember_search_grams(Connection& db, const std::vector<std::string>& months) {
  if (months.empty() || !begin_write_at_once(db)) return;
  for (const auto& month : months)
    if (!remember_one(db, month)) {
      db.rollback_quietly();
      return;
    }
  if (!db.commit()) db.rollback_quietly();
}

void forget_search_grams(Connection& db) {
  if (!begin_write_at_once(db)) return;
  if (!db.exec("DELETE FROM search_month; INSERT INTO search_month(month, grams) SELECT DISTINCT substr(date, 1, 7), "
               "NULL FROM day") ||
      !db.commit())
    db.rollback_quietly();
}

}  // namespace store
