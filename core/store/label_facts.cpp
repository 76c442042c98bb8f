// The remembered label facts: a row a day in `label_day` (its labels with
// their counts; NULL while still to be read from the page) and the whole
// list's totals in `label_total`, kept in step with the day table by
// triggers. Facts are written as lines "key\tname\topen\ttotal\n", the key
// left empty when it is the name itself, and the totals' lines end in one
// more field, the first day the label is written on; a label name holds no
// tab or line break.
#include "core/store/label_facts.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/store/fact_hold.h"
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

// Whatever holds one of the names, of whichever kind, triggers, views and
// indexes before tables: a file handed over could hold a view or an index
// of that name, which would keep ours from being made.
constexpr std::string_view kHolders =
    "SELECT type, name FROM main.sqlite_master WHERE name IN ('label_day', 'label_total', 'label_day_added', "
    "'label_day_changed', 'label_day_gone') AND type IN ('trigger', 'view', 'index', 'table') "
    "ORDER BY type = 'table', name";

constexpr SchemaObject kObjects[] = {{"table", "label_day", "label_day"},
                                     {"table", "label_total", "label_total"},
                                     {"trigger", "label_day_added", "day"},
                                     {"trigger", "label_day_changed", "day"},
                                     {"trigger", "label_day_gone", "day"}};

// Full lower-casing, with the common all-ASCII name done without ICU.
std::string fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return ::labels::lower(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Writes the lines of `list`, each with its first day when `with_first`.
void encode(std::string& out, const std::vector<LabelTotal>& list, bool with_first) {
  for (const auto& l : list) {
    if (l.key != l.name) out += l.key;
    out += '\t';
    out += l.name;
    out += '\t';
    out += std::to_string(l.open);
    out += '\t';
    out += std::to_string(l.total);
    if (with_first) {
      out += '\t';
      out += l.first;
    }
    out += '\n';
  }
}

// Calls `each(key, name, open, total, first)` for every line of `text`
// (`first` empty in a day's facts); false when the text is not as encode()
// writes it with `with_first`.
template <class F>
bool decode(std::string_view text, bool with_first, F&& each) {
  const int fields = with_first ? 5 : 4;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::string_view parts[5];
    for (int i = 0; i + 1 < fields; ++i) {
      const auto tab = line.find('\t');
      if (tab == std::string_view::npos) return false;
      parts[i] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    parts[fields - 1] = line;
    std::int64_t numbers[2];
    for (int i = 0; i < 2; ++i) {
      const std::string_view n = parts[2 + i];
      auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), numbers[i]);
      if (ec != std::errc() || ptr != n.data() + n.size()) return false;
    }
    if (parts[1].empty() || parts[1].find('\t') != std::string_view::npos) return false;
    each(parts[0].empty() ? parts[1] : parts[0], parts[1], numbers[0], numbers[1], parts[4]);
  }
  return true;
}

std::optional<std::vector<LabelTotal>> decoded(std::string_view text, bool with_first) {
  std::vector<LabelTotal> out;
  const bool whole = decode(text, with_first, [&](auto key, auto name, auto open, auto total, auto first) {
    out.push_back({std::string(key), std::string(name), open, total, std::string(first)});
  });
  if (!whole) return std::nullopt;
  return out;
}

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Totals gathered day by day in date order: the first day a label shows in
// gives its spelling.
class Gather {
 public:
  void add(std::string_view key, std::string_view name, std::int64_t open, std::int64_t total,
           std::string_view date) {
    auto it = at_.find(key);
    if (it == at_.end()) {
      it = at_.emplace(std::string(key), out_.size()).first;
      out_.push_back({std::string(key), std::string(name), 0, 0, std::string(date)});
    }
    LabelTotal& t = out_[it->second];
    t.open += open;
    t.total += total;
  }
  std::vector<LabelTotal> take() { return std::move(out_); }

 private:
  std::vector<LabelTotal> out_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> at_;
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

Made label_facts_made() { return kObjects; }

Status ensure_label_facts(Connection& db) {
  return ensure_made(db, label_facts_made(), kHolders, kMake);
}

Status drop_label_facts(Connection& db) {
  return drop_holders(db, kHolders);
}

std::vector<LabelTotal> day_labels(const std::vector<md::Task>& tasks) {
  Gather day;
  for (const auto& task : tasks)
    for (const auto& label : task.labels) day.add(fold(label), label, task.done ? 0 : 1, 1, {});
  return day.take();
}

std::optional<std::vector<LabelTotal>> changed_totals(std::vector<LabelTotal> totals, std::string_view date,
                                                      const std::vector<LabelTotal>& old_day,
                                                      const std::vector<LabelTotal>& new_day) {
  std::unordered_map<std::string_view, std::size_t> at;
  for (std::size_t i = 0; i < totals.size(); ++i) at.emplace(totals[i].key, i);
  auto carries = [](const std::vector<LabelTotal>& day, std::string_view key) {
    return std::any_of(day.begin(), day.end(), [&](const LabelTotal& l) { return l.key == key; });
  };
  std::vector<char> gone(totals.size(), 0);
  for (const auto& o : old_day) {
    auto it = at.find(o.key);
    if (it == at.end()) return std::nullopt;
    LabelTotal& t = totals[it->second];
    if (t.first > date) return std::nullopt;
    t.open -= o.open;
    t.total -= o.total;
    if (t.open < 0 || t.total < 0 || t.open > t.total) return std::nullopt;
    if (t.total == 0) {
      // Only this day carried it.
      if (t.first != date) return std::nullopt;
      gone[it->second] = 1;
    } else if (t.first == date && !carries(new_day, o.key)) {
      // Its first spelling is now that of some later day.
      return std::nullopt;
    }
  }
  std::vector<LabelTotal> added;
  for (const auto& n : new_day) {
    auto it = at.find(n.key);
    if (it == at.end()) {
      added.push_back({n.key, n.name, n.open, n.total, std::string(date)});
      continue;
    }
    LabelTotal& t = totals[it->second];
    if (gone[it->second]) {
      gone[it->second] = 0;
      t.open = 0;
      t.total = 0;
      t.first = std::string(date);
    }
    t.open += n.open;
    t.total += n.total;
    if (t.first >= date) {
      t.first = std::string(date);
      t.name = n.name;
    }
  }
  std::vector<LabelTotal> out;
  out.reserve(totals.size() + added.size());
  for (std::size_t i = 0; i < totals.size(); ++i)
    if (!gone[i]) out.push_back(std::move(totals[i]));
  for (auto& a : added) out.push_back(std::move(a));
  return out;
}

LabelsBefore labels_before(Connection& db, std::string_view date) {
  // A file without the facts' tables, or a statement that fails, leaves the
  // totals to be gathered again; the write itself goes on.
  LabelsBefore before;
  auto totals = db.prepare("SELECT list FROM label_total WHERE id = 1");
  if (!totals) return before;
  auto row = totals->step();
  if (!row || !*row) return before;
  auto listed = decoded(totals->text_view(0), true);
  if (!listed) return before;
  auto day = db.prepare("SELECT facts FROM label_day WHERE date = ?1");
  if (!day) return before;
  day->bind(1, date);
  auto found = day->step();
  if (!found) return before;
  if (*found) {
    if (day->is_null(0)) return before;
    auto facts = decoded(day->text_view(0), false);
    if (!facts) return before;
    before.day = std::move(*facts);
  }
  before.totals = std::move(*listed);
  before.known = true;
  return before;
}

Status remember_day_labels(Connection& db, std::string_view date, const std::vector<md::Task>& tasks,
                           const LabelsBefore& before) {
  // A file without the facts' table (opened by something that never ran
  // the open's steps) keeps none; its pages are read instead.
  auto q = db.prepare("UPDATE label_day SET facts = ?2 WHERE date = ?1");
  if (!q) return {};
  const auto now = day_labels(tasks);
  std::string facts;
  encode(facts, now, false);
  q->bind(1, date).bind(2, facts);
  if (auto s = q->run(); !s) return s;
  if (!before.known) return {};
  auto totals = changed_totals(before.totals, date, before.day, now);
  if (!totals) return {};
  std::string list;
  encode(list, *totals, true);
  return db.run("INSERT OR REPLACE INTO label_total(id, list) VALUES(1, ?1)", list);
}

Result<std::vector<LabelTotal>> label_totals(Connection& db) {
  // The totals, while no day changed since they were gathered or brought
  // up to date.
  {
    auto stored = stored_totals(db);
    if (!stored) return stored.error();
    if (*stored)
      if (auto listed = decoded(**stored, true)) return std::move(*listed);
  }
  FactHold hold(db);
  Gather all;
  std::vector<std::pair<std::string, std::string>> read_again;  // date, facts
  {
    auto q = db.prepare("SELECT date, facts FROM label_day ORDER BY date");
    if (!q) return q.error();
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      const std::string_view date = q->text_view(0);
      if (!q->is_null(1)) {
        const bool whole = decode(q->text_view(1), false, [&](auto key, auto name, auto open, auto total, auto) {
          all.add(key, name, open, total, date);
        });
        if (whole) continue;
      }
      // Forgotten since its page last changed, or not as written here.
      auto body = db.prepare("SELECT body FROM day WHERE date = ?1");
      if (!body) return body.error();
      body->bind(1, date);
      auto row = body->step();
      if (!row) return row.error();
      const auto facts = *row ? day_labels(md::tasks(body->text_view(0))) : std::vector<LabelTotal>{};
      for (const auto& l : facts) all.add(l.key, l.name, l.open, l.total, date);
      std::string text;
      encode(text, facts, false);
      read_again.emplace_back(std::string(date), std::move(text));
    }
  }
  std::vector<LabelTotal> out = all.take();
  if (hold.writes()) {
    bool kept = true;
    for (const auto& [date, facts] : read_again)
      if (!(kept = static_cast<bool>(db.run("UPDATE label_day SET facts = ?2 WHERE date = ?1", date, facts))))
        break;
    std::string list;
    encode(list, out, true);
    if (kept && db.run("INSERT OR REPLACE INTO label_total(id, list) VALUES(1, ?1)", list)) hold.finish();
  } else {
    hold.finish();
  }
  return out;
}

}  // namespace store
