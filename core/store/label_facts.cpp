// The remembered label facts: a row a day in `label_day` (its labels with
// their counts; NULL while still to be read from the page) and the whole
// list's totals in `label_total`, kept in step with the day table by
// triggers. Facts are written as lines "key\tname\topen\ttotal\n", the key
// left empty when it is the name itself; a label name holds no tab or line
// break.
#include "core/store/label_facts.h"

#include <sqlite3.h>

#include <charconv>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/labels.h"
#include "core/md/md.h"
#include "core/store/store.h"

namespace store {
namespace {

// One statement per line: the text SQLite keeps in sqlite_master carries
// no layout of ours, so a restored copy's objects compare equal to a fresh
// file's. The triggers take a row away before making it again rather than
// say "OR REPLACE", which the statement that fires them would override.
constexpr std::string_view kMake = R"sql(
CREATE TABLE label_day(date TEXT PRIMARY KEY, facts TEXT) WITHOUT ROWID;
CREATE TABLE label_total(id INTEGER PRIMARY KEY, list TEXT NOT NULL);
CREATE TRIGGER label_day_added AFTER INSERT ON day BEGIN DELETE FROM label_total; DELETE FROM label_day WHERE date = new.date; INSERT INTO label_day(date, facts) VALUES(new.date, NULL); END;
CREATE TRIGGER label_day_changed AFTER UPDATE OF date, body ON day BEGIN DELETE FROM label_total; DELETE FROM label_day WHERE date IN (old.date, new.date); INSERT INTO label_day(date, facts) VALUES(new.date, NULL); END;
CREATE TRIGGER label_day_gone AFTER DELETE ON day BEGIN DELETE FROM label_total; DELETE FROM label_day WHERE date = old.date; END;
INSERT OR REPLACE INTO label_day(date, facts) SELECT date, NULL FROM day;
)sql";

constexpr std::string_view kDrop =
    "DROP TRIGGER IF EXISTS label_day_added; DROP TRIGGER IF EXISTS label_day_changed; "
    "DROP TRIGGER IF EXISTS label_day_gone; DROP TABLE IF EXISTS label_day; DROP TABLE IF EXISTS label_total;";

constexpr std::string_view kCountObjects =
    "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('label_day', 'label_total')) OR "
    "(type = 'trigger' AND tbl_name = 'day' AND name IN ('label_day_added', 'label_day_changed', 'label_day_gone'))";

// Full lower-casing, with the common all-ASCII name done without ICU.
std::string fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return ::labels::lower(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void encode(std::string& out, const std::vector<LabelTotal>& list) {
  for (const auto& l : list) {
    if (l.key != l.name) out += l.key;
    out += '\t';
    out += l.name;
    out += '\t';
    out += std::to_string(l.open);
    out += '\t';
    out += std::to_string(l.total);
    out += '\n';
  }
}

// Calls `each(key, name, open, total)` for every line of `text`; false when
// the text is not as encode() writes it.
template <class F>
bool decode(std::string_view text, F&& each) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
      const auto tab = line.find('\t');
      if (tab == std::string_view::npos) return false;
      parts[i] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    parts[3] = line;
    std::int64_t numbers[2];
    for (int i = 0; i < 2; ++i) {
      const std::string_view n = parts[2 + i];
      auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), numbers[i]);
      if (ec != std::errc() || ptr != n.data() + n.size()) return false;
    }
    if (parts[1].empty()) return false;
    each(parts[0].empty() ? parts[1] : parts[0], parts[1], numbers[0], numbers[1]);
  }
  return true;
}

// Totals gathered day by day in date order: the first day a label shows in
// gives its spelling.
class Gather {
 public:
  void add(std::string_view key, std::string_view name, std::int64_t open, std::int64_t total) {
    auto [it, fresh] = at_.try_emplace(std::string(key), out_.size());
    if (fresh) out_.push_back({std::string(key), std::string(name), 0, 0});
    LabelTotal& t = out_[it->second];
    t.open += open;
    t.total += total;
  }
  std::vector<LabelTotal> take() { return std::move(out_); }

 private:
  std::vector<LabelTotal> out_;
  std::unordered_map<std::string, std::size_t> at_;
};

// The connection's own transaction for the read, when it has none: a write
// transaction when the lock is free this moment (so what is read again can
// be remembered), else a read. A transaction the caller holds is left alone
// and nothing is remembered in it.
class Hold {
 public:
  explicit Hold(Connection& db) : db_(db) {
    if (db.in_transaction()) return;
    if (sqlite3_db_readonly(db.raw(), "main") == 0) {
      // A read never waits for another program's write: then the facts
      // are read without being remembered.
      auto timeout = db.query_int("PRAGMA busy_timeout");
      if (timeout && db.busy_timeout(0)) {
        writes_ = static_cast<bool>(db.begin_immediate());
        (void)db.busy_timeout(static_cast<int>(timeout->value_or(0)));
        if (writes_) {
          owns_ = true;
          return;
        }
      }
    }
    owns_ = static_cast<bool>(db.begin_deferred());
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    if (owns_) db_.rollback_quietly();
  }
  bool writes() const { return writes_; }
  // Commits what was remembered; a failure only leaves it unremembered.
  void finish() {
    if (!owns_) return;
    owns_ = false;
    if (!db_.commit()) db_.rollback_quietly();
  }

 private:
  Connection& db_;
  bool owns_ = false;
  bool writes_ = false;
};

Result<std::optional<std::string>> stored_totals(Connection& db) {
  auto q = db.prepare("SELECT list FROM label_total WHERE id = 1");
  if (!q) return q.error();
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(q->text(0));
}

}  // namespace

Status ensure_label_facts(Connection& db) {
  auto found = db.query_int(kCountObjects);
  if (!found) return found.error();
  if (found->value_or(0) == 5) return {};
  if (auto s = db.begin_immediate(); !s) return s;
  // Another program may have made them meanwhile.
  auto again = db.query_int(kCountObjects);
  Status made = !again                    ? Status(again.error())
                : again->value_or(0) == 5 ? Status()
                                          : db.exec(std::string(kDrop) + std::string(kMake));
  if (!made) {
    db.rollback_quietly();
    return made;
  }
  if (auto s = db.commit(); !s) {
    db.rollback_quietly();
    return s;
  }
  return {};
}

Status drop_label_facts(Connection& db) { return db.exec(kDrop); }

std::vector<LabelTotal> day_labels(const std::vector<md::Task>& tasks) {
  Gather day;
  for (const auto& task : tasks)
    for (const auto& label : task.labels) day.add(fold(label), label, task.done ? 0 : 1, 1);
  return day.take();
}

Status remember_day_labels(Connection& db, std::string_view date, const std::vector<md::Task>& tasks) {
  // A file without the facts' table (opened by something that never ran
  // the open's steps) keeps none; its pages are read instead.
  auto q = db.prepare("UPDATE label_day SET facts = ?2 WHERE date = ?1");
  if (!q) return {};
  std::string facts;
  encode(facts, day_labels(tasks));
  q->bind(1, date).bind(2, facts);
  return q->run();
}

Result<std::vector<LabelTotal>> label_totals(Connection& db) {
  // The totals, while no day changed since they were gathered.
  {
    auto stored = stored_totals(db);
    if (!stored) return stored.error();
    if (*stored) {
      Gather all;
      if (decode(**stored, [&](auto key, auto name, auto open, auto total) { all.add(key, name, open, total); }))
        return all.take();
    }
  }
  Hold hold(db);
  Gather all;
  std::vector<std::pair<std::string, std::string>> read_again;  // date, facts
  {
    auto q = db.prepare("SELECT date, facts FROM label_day ORDER BY date");
    if (!q) return q.error();
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      if (!q->is_null(1)) {
        const bool whole = decode(q->text_view(1), [&](auto key, auto name, auto open, auto total) {
          all.add(key, name, open, total);
        });
        if (whole) continue;
      }
      // Forgotten since its page last changed, or not as written here.
      const std::string date = q->text(0);
      auto body = db.prepare("SELECT body FROM day WHERE date = ?1");
      if (!body) return body.error();
      body->bind(1, date);
      auto row = body->step();
      if (!row) return row.error();
      const auto facts = *row ? day_labels(md::tasks(body->text_view(0))) : std::vector<LabelTotal>{};
      for (const auto& l : facts) all.add(l.key, l.name, l.open, l.total);
      std::string text;
      encode(text, facts);
      read_again.emplace_back(date, std::move(text));
    }
  }
  std::vector<LabelTotal> out = all.take();
  if (hold.writes()) {
    bool kept = true;
    for (const auto& [date, facts] : read_again)
      if (!(kept = static_cast<bool>(db.run("UPDATE label_day SET facts = ?2 WHERE date = ?1", date, facts))))
        break;
    std::string list;
    encode(list, out);
    if (kept && db.run("INSERT OR REPLACE INTO label_total(id, list) VALUES(1, ?1)", list)) hold.finish();
  } else {
    hold.finish();
  }
  return out;
}

}  // namespace store
