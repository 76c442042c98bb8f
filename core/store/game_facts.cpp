// The remembered game facts: a row a month of task days in `game_month`
// ("YYYY-MM", the first seven characters of the tasks' day), its facts
// NULL while still to be read from the rows, with the mark of the zone
// they were reckoned in. Facts are written as numbers parted by spaces:
// the live, finished and routine-finished counts; how many days the tasks
// plan, then those days; how many days they add to, then for each the day
// and its added, finished, early, ahead, rescued and before-noon counts.
// Days are days since 1970-01-01, in order.
#include "core/store/game_facts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store/fact_hold.h"
#include "core/store/local_time.h"

namespace store {
namespace {

// One statement per line, as SQLite keeps them. A row is marked, not
// deleted and made again, so a day already to be read costs no write; and
// neither statement can meet a conflict the statement that fires it would
// resolve its own way.
constexpr std::string_view kMakeGameFacts = R"sql(
CREATE TABLE game_month(month TEXT PRIMARY KEY, zone INTEGER, facts TEXT) WITHOUT ROWID;
CREATE TRIGGER game_month_task_added AFTER INSERT ON task BEGIN UPDATE game_month SET facts = NULL WHERE month = substr(new.date, 1, 7) AND facts IS NOT NULL; INSERT INTO game_month(month, zone, facts) SELECT substr(new.date, 1, 7), NULL, NULL WHERE NOT EXISTS (SELECT 1 FROM game_month WHERE month = substr(new.date, 1, 7)); END;
CREATE TRIGGER game_month_task_changed AFTER UPDATE OF date, added_at, done_at, routine_id, removed_at ON task WHEN old.date IS NOT new.date OR old.added_at IS NOT new.added_at OR old.done_at IS NOT new.done_at OR (old.routine_id IS NULL) <> (new.routine_id IS NULL) OR (old.removed_at IS NULL) <> (new.removed_at IS NULL) BEGIN UPDATE game_month SET facts = NULL WHERE month IN (substr(old.date, 1, 7), substr(new.date, 1, 7)) AND facts IS NOT NULL; INSERT INTO game_month(month, zone, facts) SELECT substr(new.date, 1, 7), NULL, NULL WHERE NOT EXISTS (SELECT 1 FROM game_month WHERE month = substr(new.date, 1, 7)); END;
CREATE TRIGGER game_month_task_gone AFTER DELETE ON task BEGIN UPDATE game_month SET facts = NULL WHERE month = substr(old.date, 1, 7) AND facts IS NOT NULL; END;
INSERT OR REPLACE INTO game_month(month, zone, facts) SELECT DISTINCT substr(date, 1, 7), NULL, NULL FROM task WHERE date IS NOT NULL;
)sql";

constexpr std::string_view kGameFactHolders =
    "SELECT type, name FROM main.sqlite_master WHERE name IN ('game_month', 'game_month_task_added', "
    "'game_month_task_changed', 'game_month_task_gone') AND type IN ('trigger', 'view', 'index', 'table') "
    "ORDER BY type = 'table', name";

constexpr SchemaObject kGameFactObjects[] = {{"table", "game_month", "game_month"},
                                              {"trigger", "game_month_task_added", "task"},
                                              {"trigger", "game_month_task_changed", "task"},
                                              {"trigger", "game_month_task_gone", "task"}};

// Past this many months to read again, one pass over every task row costs
// less than looking each month's rows up.
constexpr std::size_t kGameMonthsOneByOne = 12;

std::string_view game_text(sqlite3_stmt* raw, int col) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
  return {bytes ? bytes : "", bytes ? static_cast<std::size_t>(sqlite3_column_bytes(raw, col)) : 0};
}

// One live task row (added, done, from a routine: columns `at` on) as the
// game reads it, added to `history`; a row whose day or added time cannot
// be read counts nowhere.
void add_game_row(game::History& history, const std::optional<game::Date>& date, sqlite3_stmt* raw, int at,
             LocalTime& local) {
  if (!date) return;
  auto added = local.at(sqlite3_column_int64(raw, at));
  if (!added) return;
  std::optional<game::Moment> done;
  if (sqlite3_column_type(raw, at + 1) != SQLITE_NULL) done = local.at(sqlite3_column_int64(raw, at + 1));
  history.add(game::Entry{*date, *added, done, sqlite3_column_int64(raw, at + 2) != 0});
}

// The month of a task's day, as the triggers key it.
std::string_view month_of(std::string_view date) { return date.substr(0, 7); }

// One month's facts from its rows. Every day that reads as a date lies
// between its month's first and 31st; any other counts nowhere.
Result<game::Gathered> gather_month(Connection& db, std::string_view month, LocalTime& local) {
  auto q = db.prepare("SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task "
                      "WHERE date BETWEEN ?1 AND ?2 AND removed_at IS NULL");
  if (!q) return q.error();
  const std::string first = std::string(month) + "-01", last = std::string(month) + "-31";
  q->bind(1, first).bind(2, last);
  game::History history;
  std::string last_text;
  std::optional<game::Date> last_date;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    sqlite3_stmt* raw = q->raw();
    const std::string_view text = game_text(raw, 0);
    if (text != last_text || last_text.empty()) {
      last_text = text;
      last_date = month_of(text) == month ? game::parse_date(text) : std::nullopt;
    }
    add_game_row(history, last_date, raw, 1, local);
  }
  return history.gathered();
}

// Every month's facts from one pass over the live task rows (of the
// months from `from`'s on), by month.
Result<std::unordered_map<std::string, game::History>> gather_all_months(Connection& db,
                                                                         std::optional<std::string_view> from,
                                                                         LocalTime& local) {
  auto q = db.prepare(from ? "SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task "
                             "WHERE removed_at IS NULL AND date BETWEEN ?1 AND '9999-12-31'"
                           : "SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task WHERE removed_at IS NULL");
  if (!q) return q.error();
  if (from) q->bind(1, month_of(*from));
  std::unordered_map<std::string, game::History> out;
  std::string last_text;
  std::optional<game::Date> last_date;
  game::History* last = nullptr;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    sqlite3_stmt* raw = q->raw();
    const std::string_view text = game_text(raw, 0);
    if (!last || text != last_text) {
      last_text = text;
      last_date = game::parse_date(text);
      last = &out[std::string(month_of(text))];
    }
    add_game_row(*last, last_date, raw, 1, local);
  }
  return out;
}

// A number of the kept text at `at`, which moves past it and the one
// space after it; false when there is none.
bool next_kept_number(std::string_view text, std::size_t& at, std::uint64_t& value) {
  const std::size_t start = at;
  std::uint64_t n = 0;
  // Nineteen digits always fit: no step can overflow.
  const std::size_t end = std::min(text.size(), start + 19);
  while (at < end && static_cast<unsigned char>(text[at] - '0') <= 9) {
    n = n * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
  }
  if (at == start || (at - start > 1 && text[start] == '0')) return false;
  if (at < text.size()) {
    if (text[at] != ' ' || at + 1 == text.size()) return false;
    ++at;
  }
  value = n;
  return true;
}

bool next_kept_date(std::string_view text, std::size_t& at, game::Date& date) {
  bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  std::uint64_t n = 0;
  // The days the local clock can give: years 1 to 9999.
  if (!next_kept_number(text, at, n) || (negative ? n > 719'162 || n == 0 : n > 2'932'896)) return false;
  date = game::Date{std::chrono::days{negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n)}};
  return true;
}

std::uint64_t fnv_step(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 1'099'511'628'211ull;
  return hash;
}

bool has_game_facts(Connection& db) {
  auto n = db.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'game_month'");
  return !n || n->value_or(0) != 0;
}

}  // namespace

Made game_facts_made() { return kGameFactObjects; }

Status ensure_game_facts(Connection& db) {
  return ensure_made(db, game_facts_made(), kGameFactHolders, kMakeGameFacts);
}

Status drop_game_facts(Connection& db) { return drop_holders(db, kGameFactHolders); }

std::string encode_gathered(const game::Gathered& g) {
  std::string out;
  auto put = [&](auto n) {
    if (!out.empty()) out += ' ';
    out += std::to_string(n);
  };
  put(g.live);
  put(g.done);
  put(g.routine_done);
  put(g.planned.size());
  for (const game::Date d : g.planned) put(game::day_number(d));
  put(g.tallies.size());
  for (const auto& [d, t] : g.tallies) {
    put(game::day_number(d));
    for (std::uint64_t n : {t.added, t.finished, t.early, t.ahead, t.rescued, t.before_noon}) put(n);
  }
  return out;
}

namespace {

// The counts and the planned days of a kept text into `g`, `at` moved to
// what follows them.
bool decode_counts_and_planned(std::string_view text, std::size_t& at, game::Gathered& g) {
  std::uint64_t n = 0;
  if (!next_kept_number(text, at, g.live) || !next_kept_number(text, at, g.done) ||
      !next_kept_number(text, at, g.routine_done) || !next_kept_number(text, at, n) || n > text.size())
    return false;
  g.planned.resize(static_cast<std::size_t>(n));
  for (game::Date& d : g.planned)
    if (!next_kept_date(text, at, d)) return false;
  return true;
}

}  // namespace

bool decode_gathered(std::string_view text, game::Gathered& g) {
  std::size_t at = 0, tallies = 0;
  std::uint64_t n = 0;
  if (!decode_counts_and_planned(text, at, g)) return false;
  if (!next_kept_number(text, at, n) || n > text.size()) return false;
  tallies = static_cast<std::size_t>(n);
  g.tallies.resize(tallies);
  for (auto& [d, t] : g.tallies) {
    if (!next_kept_date(text, at, d)) return false;
    t = game::Tally{};
    for (std::uint64_t* c : {&t.added, &t.finished, &t.early, &t.ahead, &t.rescued, &t.before_noon})
      if (!next_kept_number(text, at, *c)) return false;
  }
  return at == text.size();
}

std::optional<game::Gathered> decode_gathered(std::string_view text) {
  game::Gathered g;
  if (!decode_gathered(text, g)) return std::nullopt;
  return g;
}

std::int64_t zone_mark() {
  // The C library reads the zone named by TZ (TZDIR's folder holding the
  // names that are not paths), or /etc/localtime without TZ, once for
  // each value of TZ: the mark follows the same rule, from the same bytes.
  static std::mutex guard;
  static std::optional<std::string> known;
  static std::int64_t mark = 0;
  const char* tz = std::getenv("TZ");
  const char* dir = std::getenv("TZDIR");
  std::string key = tz ? std::string("=") + tz : std::string("-");
  key += '\0';
  key += dir ? dir : "";
  std::lock_guard lock(guard);
  if (known == key) return mark;
  std::string path;
  if (!tz) {
    path = "/etc/localtime";
  } else {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (!name.empty())
      path = name.front() == '/' ? std::string(name)
                                 : std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
  }
  std::string bytes;
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::uint64_t hash = fnv_step(fnv_step(14'695'981'039'346'656'037ull, key), std::string_view("\0", 1));
  hash = fnv_step(hash, bytes);
  known = std::move(key);
  mark = static_cast<std::int64_t>(hash);
  return mark;
}

Result<bool> each_game_month(Connection& db, std::optional<std::string_view> from,
                             const std::function<void(const game::Gathered&)>& each, bool planned_only) {
  const std::int64_t zone = zone_mark();
  FactHold hold(db);
  std::vector<std::string> stale;
  {
    auto q = db.prepare(from ? "SELECT month, zone, facts FROM game_month WHERE month >= ?1"
                             : "SELECT month, zone, facts FROM game_month");
    // A file that keeps no facts (opened by something that never ran the
    // open's steps, or read-only before they were made).
    if (!q) return false;
    if (from) q->bind(1, month_of(*from));
    // One buffer for every month read: its lists keep their room.
    game::Gathered g;
    for (bool first = true;; first = false) {
      auto row = q->step();
      if (!row) {
        // A statement kept from before the facts were dropped.
        if (first && !has_game_facts(db)) return false;
        return row.error();
      }
      if (!*row) break;
      sqlite3_stmt* raw = q->raw();
      if (sqlite3_column_type(raw, 2) != SQLITE_NULL && sqlite3_column_type(raw, 1) == SQLITE_INTEGER &&
          sqlite3_column_int64(raw, 1) == zone) {
        // Read whole, the text must be as written here; for the planned
        // days alone, as far as they go.
        const std::string_view text = game_text(raw, 2);
        std::size_t at = 0;
        g.tallies.clear();
        if (planned_only ? decode_counts_and_planned(text, at, g) : decode_gathered(text, g)) {
          each(g);
          continue;
        }
      }
      stale.emplace_back(game_text(raw, 0));
    }
  }
  if (stale.empty()) {
    hold.finish();
    return true;
  }
  LocalTime local;
  std::vector<std::pair<std::string, std::string>> read_again;  // month, facts
  auto keep = [&](const std::string& month, const game::Gathered& g) {
    each(g);
    if (hold.writes()) read_again.emplace_back(month, encode_gathered(g));
  };
  if (stale.size() <= kGameMonthsOneByOne) {
    for (const std::string& month : stale) {
      auto g = gather_month(db, month, local);
      if (!g) return g.error();
      keep(month, *g);
    }
  } else {
    auto all = gather_all_months(db, from, local);
    if (!all) return all.error();
    const game::History none;
    for (const std::string& month : stale) {
      auto it = all->find(month);
      keep(month, (it == all->end() ? none : it->second).gathered());
    }
  }
  if (hold.writes()) {
    bool kept = true;
    for (const auto& [month, facts] : read_again)
      if (!(kept = static_cast<bool>(
                db.run("UPDATE game_month SET zone = ?2, facts = ?3 WHERE month = ?1", month, zone, facts))))
        break;
    if (kept) hold.finish();
  } else {
    hold.finish();
  }
  return true;
}

}  // namespace store
