// The label list: the labels the user keeps, with a colour each and in an
// order of their choosing (the setting "labels"), shown together with the
// labels that only occur in pages, all with counts of the tasks carrying
// them; and the tasks that carry given labels.
#include "core/store/label_list.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/label_facts.h"
#include "core/store/lists.h"
#include "core/store/plain_lines.h"
#include "core/store/store.h"

namespace labels {
namespace {

// The row of the setting table that load_list reads and save_list writes. With another key a saved
// list would no longer be found and the default one would show.
constexpr std::string_view kKey = "labels";

store::Error unreadable(std::string_view why) {
  return store::Error::message(l10n::fill("The label list can't be read: {e}", {{"e", std::string(why)}}));
}

// The list's JSON text as entries, or what is wrong with it.
store::Result<std::vector<Kept>> parse_list(const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The library reports bad JSON by throwing; it is turned into an error here, so callers deal
    // with a Result only.
    return unreadable(e.what());
  }
  if (!value.is_array()) return unreadable("it is not a list");
  std::vector<Kept> list;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& entry = value[i];
    // The contains checks must come first: on a const JSON object, operator[] with a missing key
    // is undefined. The message counts entries from 1.
    if (!entry.is_object() || !entry.contains("name") || !entry.contains("color") || !entry["name"].is_string() ||
        !entry["color"].is_string())
      return unreadable("entry " + std::to_string(i + 1) + " has no name and color texts");
    std::string name = entry["name"].get<std::string>();
    // An entry no label could match is passed over without a word.
    if (!valid_name(name)) continue;
    // The colour is taken as it stands and judged only in shown_color. An entry passed over above
    // is also gone from the file once set_label or order_labels saves the list it loaded.
    list.push_back({std::move(name), entry["color"].get<std::string>()});
  }
  return list;
}

// Counts of one label over the pages, under its first spelling.
struct Count {
  std::string name;
  std::int64_t open = 0;
  std::int64_t total = 0;
};

// Full lower-casing, with the common all-ASCII name done without ICU.
std::string fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // The cast matters where char is signed, as such bytes would be negative there. lower gets the
    // untouched name, not the half-changed copy.
    if (static_cast<unsigned char>(c) >= 0x80) return lower(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Every label written in a task line of any page, keyed by its lower-cased
// name, counted in date order.
store::Result<std::vector<std::pair<std::string, Count>>> count_labels(store::Connection& db) {
  // Date order makes the first spelling met the one on the earliest day.
  auto q = db.prepare("SELECT date, body FROM day WHERE instr(body, '#') > 0 ORDER BY date");
  if (!q) return q.error();
  // The bounds enclose every date written as YYYY-MM-DD, so one query fetches the rows of all days
  // instead of one query for each page.
  auto rows = store::live_rows_by_day(db, "0000-00-00", "9999-99-99");
  if (!rows) return rows.error();
  std::vector<std::pair<std::string, Count>> counts;
  std::unordered_map<std::string, std::size_t> at;
  auto count = [&](const std::string& label, bool done) {
    std::string key = fold(label);
    auto [it, fresh] = at.try_emplace(key, counts.size());
    // The map holds its own copy of the key, so it can be moved into the list. The label's
    // spelling is stored only now; later ones just add to the counts.
    if (fresh) counts.push_back({std::move(key), Count{label, 0, 0}});
    Count& c = counts[it->second].second;
    ++c.total;
    if (!done) ++c.open;
  };
  const std::vector<store::RowLine> none;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    const std::string body = q->text(1);
    auto found = rows->find(q->text(0));
    auto plain = store::plain_lines(body, found == rows->end() ? none : found->second);
    // The quick way, taken when plain_lines can account for the page; otherwise md::tasks reads it
    // in full below. Both must count alike, or the list would change with the way a page was read.
    if (plain) {
      // A plain line's labels are those in its text's place on the page.
      std::vector<std::string> seen;
      for (const auto& line : *plain) {
        if (!line.checked) continue;
        const Range range{line.text_start, line.text_end};
        seen.clear();
        for (auto& spot : spots_in(body, std::span<const Range>(&range, 1))) {
          std::string key = fold(spot.name);
          // A task counts once for a label however often it names it: "#Work #work" on one line
          // adds 1 to the total, under the spelling Work.
          if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
          seen.push_back(std::move(key));
          count(spot.name, line.done);
        }
      }
      continue;
    }
    for (const auto& task : md::tasks(body))
      for (const auto& label : task.labels) count(label, task.done);
  }
  return counts;
}

// The counts as the store remembers them; read from the pages when the
// remembered facts cannot be read (a file opened only for reading that has
// none yet).
store::Result<std::vector<std::pair<std::string, Count>>> remembered_counts(store::Connection& db) {
  auto totals = store::label_totals(db);
  // Any failure to read the facts leads to the pages, so an error reaches the caller only if the
  // pages can't be read either.
  if (!totals) return count_labels(db);
  std::vector<std::pair<std::string, Count>> counts;
  counts.reserve(totals->size());
  for (auto& t : *totals) counts.push_back({std::move(t.key), Count{std::move(t.name), t.open, t.total}});
  return counts;
}

// A stored colour that check_color refuses is replaced for display only; the setting keeps what it
// had.
std::string shown_color(const Kept& entry) {
  auto checked = check_color(entry.color);
  return checked ? *checked : default_color(entry.name);
}

// The spelling a label keeps: a listed label's, or as typed.
std::string spelling_of(const std::vector<Label>& all, const std::string& checked) {
  const std::string key = lower(checked);
  for (const auto& l : all)
    if (lower(l.name) == key) return l.name;
  return checked;
}

}  // namespace

store::Result<std::vector<Kept>> load_list(store::Store& store) {
  auto q = store.db().prepare("SELECT value FROM setting WHERE key = ?1");
  if (!q) return q.error();
  q->bind(1, kKey);
  auto row = q->step();
  if (!row) return row.error();
  // Only a missing row gives the default labels. A stored empty list stays empty, so a user who
  // keeps no labels doesn't get these back.
  if (!*row) return std::vector<Kept>{{"work", "blue"}, {"private", "green"}};
  return parse_list(q->text(0));
}

store::Status save_list(store::Store& store, const std::vector<Kept>& list) {
  // Made an array at once, so an empty list is written as [] and not as null, which parse_list
  // would refuse. The ordered kind keeps name before color in the text.
  nlohmann::ordered_json value = nlohmann::ordered_json::array();
  for (const auto& entry : list) value.push_back({{"name", entry.name}, {"color", entry.color}});
  return store.db().run("INSERT OR REPLACE INTO setting(key, value) VALUES(?1, ?2)", kKey, value.dump());
}

// Hashes the lower-cased bytes, so every spelling of a name gets the same colour on any machine.
// The lowest three bits choose one of eight entries, so colors must have at least that many, and
// changing the constants or the order of colors would recolour labels.
std::string default_color(std::string_view name) {
  std::uint32_t hash = 2166136261U;
  for (char c : lower(name)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619U;
  }
  return std::string(colors[hash & 7U]);
}

namespace {

// One body for both JSON kinds, so they can't drift apart. The library finds the to_json functions
// below through Label's namespace, so they must stay in it.
template <class Json>
void label_list_label_json(Json& j, const Label& l) {
  j = Json::object();
  j["name"] = l.name;
  j["color"] = l.color;
  j["open"] = l.open;
  j["total"] = l.total;
}

}  // namespace

void to_json(nlohmann::json& j, const Label& l) { label_list_label_json(j, l); }
void to_json(nlohmann::ordered_json& j, const Label& l) { label_list_label_json(j, l); }

}  // namespace labels

namespace store {

// Joins the kept list with the counts: kept entries come first in their own order, even with no
// tasks, then the rest by key. With work and private kept and home and art on pages, the order is
// work, private, art, home.
Result<std::vector<::labels::Label>> Store::labels() {
  auto list = ::labels::load_list(*this);
  if (!list) return list.error();
  auto counts = ::labels::remembered_counts(conn_);
  if (!counts) return counts.error();
  std::vector<::labels::Label> out;
  for (const auto& entry : *list) {
    const std::string key = ::labels::lower(entry.name);
    ::labels::Label label{entry.name, ::labels::shown_color(entry), 0, 0};
    auto it = std::find_if(counts->begin(), counts->end(), [&](const auto& c) { return c.first == key; });
    if (it != counts->end()) {
      label.open = it->second.open;
      label.total = it->second.total;
      // What is left in counts after this loop is exactly what occurs only in pages, so a matched
      // label has to be taken out.
      counts->erase(it);
    }
    out.push_back(std::move(label));
  }
  std::stable_sort(counts->begin(), counts->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, c] : *counts)
    out.push_back({c.name, ::labels::default_color(c.name), c.open, c.total});
  return out;
}

Result<std::vector<::labels::Label>> Store::set_label(std::string_view name, std::string_view color) {
  auto checked = ::labels::check(name);
  if (!checked) return checked.error();
  auto hue = ::labels::check_color(color);
  if (!hue) return hue.error();
  auto all = labels();
  if (!all) return all.error();
  // A label already listed keeps its spelling: colouring "zürich" when the pages say "Zürich"
  // stores "Zürich".
  const std::string spelling = ::labels::spelling_of(*all, *checked);
  auto written = write([&]() -> Status {
    // The list is loaded anew inside the write, so the change is made to the stored entries and
    // not to the merged list read above, which also holds labels from pages.
    auto list = ::labels::load_list(*this);
    if (!list) return list.error();
    auto it = std::find_if(list->begin(), list->end(),
                           [&](const ::labels::Kept& k) { return ::labels::same(k.name, spelling); });
    if (it != list->end()) it->color = *hue;
    else list->push_back({spelling, *hue});
    return ::labels::save_list(*this, *list);
  });
  if (!written) return written.error();
  return labels();
}

Result<std::vector<::labels::Label>> Store::order_labels(const std::vector<std::string>& names) {
  // All names are checked before anything is written, so one bad name leaves the stored order as
  // it was.
  std::vector<std::string> keys;
  for (const auto& name : names) {
    auto checked = ::labels::check(name);
    if (!checked) return checked.error();
    keys.push_back(::labels::lower(*checked));
  }
  auto all = labels();
  if (!all) return all.error();
  auto written = write([&]() -> Status {
    auto old = ::labels::load_list(*this);
    if (!old) return old.error();
    std::vector<::labels::Kept> ordered;
    // The returned test refers to the key rather than copying it, so it may be used only while
    // that key lives. It fits kept entries and listed labels alike, as both have a name.
    auto keyed = [](const std::string& key) {
      return [&key](const auto& x) { return ::labels::lower(x.name) == key; };
    };
    for (const auto& key : keys) {
      // A name given twice counts at its first place only.
      if (std::any_of(ordered.begin(), ordered.end(), keyed(key))) continue;
      if (auto it = std::find_if(old->begin(), old->end(), keyed(key)); it != old->end()) {
        ordered.push_back(std::move(*it));
        old->erase(it);
      } else if (auto l = std::find_if(all->begin(), all->end(), keyed(key)); l != all->end()) {
        // A label known only from pages becomes a kept one here, with the colour it shows now. A
        // name found in neither list is passed over.
        ordered.push_back({l->name, l->color});
      }
    }
    // Entries not named follow in their old order, so none is lost: work, private ordered by home,
    // private gives home, private, work if home is on a page.
    for (auto& rest : *old) ordered.push_back(std::move(rest));
    return ::labels::save_list(*this, ordered);
  });
  if (!written) return written.error();
  return labels();
}

Result<std::vector<DayTasks>> Store::labelled(const std::vector<std::string>& wanted, std::string_view from,
                                              std::string_view to, bool all) {
  if (auto ok = valid_date(from); !ok) return ok.error();
  if (auto ok = valid_date(to); !ok) return ok.error();
  std::vector<std::string> keys;
  for (const auto& name : wanted) {
    auto checked = ::labels::check(name);
    if (!checked) return checked.error();
    keys.push_back(::labels::lower(*checked));
  }
  std::vector<DayTasks> out;
  // Without wanted labels the answer is empty, not every task.
  if (keys.empty()) return out;
  // One wanted label is enough for a task to match. The flag all is about done tasks, not about
  // carrying all the labels.
  auto carries = [&](const md::Task& task) {
    if (!all && task.done) return false;
    return std::any_of(task.labels.begin(), task.labels.end(), [&](const std::string& l) {
      return std::find(keys.begin(), keys.end(), ::labels::lower(l)) != keys.end();
    });
  };
  // The conditions only narrow down which pages are read, newest first and with both end dates
  // included; a "#" may belong to another label or to none, so carries still decides.
  auto q = conn_.prepare(
      "SELECT date, body FROM day WHERE date BETWEEN ?1 AND ?2 AND (?3 OR open > 0) AND instr(body, '#') > 0 "
      "ORDER BY date DESC");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to).bind(3, all);
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    auto tasks = md::tasks(q->text(1));
    // Days without a match are dropped before fill_some_tasks is called, so no day with nothing to
    // show enters the answer here.
    if (std::none_of(tasks.begin(), tasks.end(), carries)) continue;
    DayTasks day{q->text(0), {}};
    auto kept = fill_some_tasks(conn_, day.date, std::move(tasks), carries);
    if (!kept) return kept.error();
    day.tasks = std::move(*kept);
    out.push_back(std::move(day));
  }
  return out;
}

}  // namespace store
