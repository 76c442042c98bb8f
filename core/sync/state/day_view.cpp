#include "core/sync/state/day_view.h"

#include <memory>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"

namespace corvane::sync::state {
namespace {

// Open lines times pool entries up to which the quadratic likeness pass
// runs.
constexpr std::size_t kLikenessWork = 10000;
constexpr double kLike = 0.5;

// What the rebuilt lines say of one task line: the line holding its box,
// its task text in register form worked out only when asked.
struct Rebuilt {
  std::string_view line;
  const md::Task* task = nullptr;
  std::optional<std::string> text;
};

struct Candidate {
  std::string uid;
  bool spans = false;
};

// Whether a task's block (its line and everything nested under it) holds
// more than one line.
bool spans_lines(std::string_view text, const md::Task& t) {
  std::string_view block = text.substr(std::min(t.item_start, text.size()));
  block = block.substr(0, t.item_end > t.item_start ? t.item_end - t.item_start : 0);
  while (!block.empty() && (block.back() == '\n' || block.back() == '\r')) block.remove_suffix(1);
  return block.find('\n') != std::string_view::npos;
}

// The line holding a task's checkbox, without its line break.
std::string_view box_line(std::string_view text, const md::Task& t) {
  return line_view(text, md::text::line_start(text, t.marker_at));
}

// The task text of a task's line, as its "s" register holds it.
std::string task_text(std::string_view line) { return split_line(line, true).second; }

store::Result<std::string> random_uid() {
  auto bytes = crypt::random_bytes(12);
  if (!bytes) return bytes.error();
  return crypt::hex(*bytes);
}

// Gives row `to` the place of row `from` (date, position, text, done time)
// and removes `from`; answers whether row `to` existed.
store::Result<bool> take_over(store::Connection& db, const std::string& to, const std::string& from,
                              std::int64_t now) {
  if (auto s = db.run(
          "UPDATE task SET (date, pos, text, done_at, removed_at) = (SELECT date, pos, text, done_at, NULL FROM task w "
          "WHERE w.uid = ?2),\n"
          "dropped_at = NULL, dropped = NULL, dropped_by = NULL, dropped_under = NULL WHERE uid = ?1",
          to, from);
      !s)
    return s.error();
  if (db.changes() != 1) return false;
  if (auto s = db.run("UPDATE task SET removed_at = ?2 WHERE uid = ?1", from, now); !s) return s.error();
  return true;
}

// Points task rows at the uids the registers use for the same tasks, so
// that the row at each position carries the uid of its task's registers.
store::Status repoint_rows(store::Connection& db, const std::string& body, const std::vector<md::Task>& tasks,
                           const std::vector<Line>& lines, std::optional<Parsed> parsed,
                           std::map<std::int64_t, std::optional<std::string>>& rows) {
  std::shared_ptr<const Page> page;
  if (!parsed) page = parsed_page(db, joined(lines));
  const Parsed& rebuilt_text = parsed ? *parsed : page->parsed;
  const std::string& text = rebuilt_text.text;
  const std::vector<md::Task>& rebuilt_tasks = rebuilt_text.tasks;
  const std::vector<std::size_t> numbers = task_line_list(text, rebuilt_tasks);
  // By uid, the first task line the rebuild gives it: sorted by uid, then
  // by place, the first of a uid is the one to use.
  std::vector<std::pair<std::string_view, Rebuilt>> rebuilt;
  rebuilt.reserve(rebuilt_tasks.size());
  for (std::size_t i = 0; i < rebuilt_tasks.size(); ++i)
    if (numbers[i] < lines.size())
      rebuilt.push_back({lines[numbers[i]].uid, Rebuilt{box_line(text, rebuilt_tasks[i]), &rebuilt_tasks[i], {}}});
  std::stable_sort(rebuilt.begin(), rebuilt.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto find_rebuilt = [&](std::string_view uid) -> Rebuilt* {
    auto it = std::lower_bound(rebuilt.begin(), rebuilt.end(), uid,
                               [](const auto& e, std::string_view u) { return e.first < u; });
    return it != rebuilt.end() && it->first == uid ? &it->second : nullptr;
  };
  auto text_of = [](Rebuilt& r) -> const std::string& {
    if (!r.text) r.text = task_text(r.line);
    return *r.text;
  };
  // The rebuilt task lines whose uid no row carries, by task text, in
  // rebuilt order; worked out when a stored task first needs them, before
  // any row changes.
  std::optional<std::unordered_map<std::string, std::deque<Candidate>>> candidates;
  auto candidates_now = [&]() -> std::unordered_map<std::string, std::deque<Candidate>>& {
    if (candidates) return *candidates;
    candidates.emplace();
    std::vector<std::string_view> row_uids;
    row_uids.reserve(rows.size());
    for (const auto& [_, uid] : rows)
      if (uid) row_uids.push_back(*uid);
    std::sort(row_uids.begin(), row_uids.end());
    for (std::size_t i = 0; i < rebuilt_tasks.size(); ++i) {
      if (numbers[i] >= lines.size() ||
          std::binary_search(row_uids.begin(), row_uids.end(), std::string_view(lines[numbers[i]].uid)))
        continue;
      const md::Task& t = rebuilt_tasks[i];
      (*candidates)[task_text(box_line(text, t))].push_back({lines[numbers[i]].uid, spans_lines(text, t)});
    }
    return *candidates;
  };
  const std::int64_t now = store::now();
  for (const md::Task& t : tasks) {
    auto row = rows.find(static_cast<std::int64_t>(t.index));
    if (row == rows.end() || !row->second) continue;
    const std::string_view line = box_line(body, t);
    Rebuilt* seen = find_rebuilt(*row->second);
    // The same line holds the same task text.
    if (seen && seen->line == line) {
      if (checking_shortcuts()) note_shortcut(text_of(*seen) == task_text(line));
      continue;
    }
    const std::string y = *row->second;
    const std::string stored = task_text(line);
    if (seen && text_of(*seen) == stored) continue;
    const bool spans = spans_lines(body, t);
    std::optional<std::string> x;
    auto& by_text = candidates_now();
    if (auto c = by_text.find(stored); c != by_text.end() && !c->second.empty()) {
      // Prefer a candidate whose block is shaped like the stored one.
      auto& queue = c->second;
      auto pick = std::find_if(queue.begin(), queue.end(), [&](const Candidate& k) { return k.spans == spans; });
      if (pick == queue.end()) pick = queue.begin();
      x = pick->uid;
      queue.erase(pick);
    } else if (spans && seen && spans_lines(text, *seen->task) && store::likeness(text_of(*seen), stored) < kLike) {
      // The registers' task under this uid has become another task: the
      // stored one starts a record of its own.
      auto fresh = random_uid();
      if (!fresh) return fresh.error();
      if (auto s = db.run(
              "INSERT INTO task(uid, date, pos, text, added_at) SELECT ?1, date, pos, text, ?3 FROM task WHERE uid = ?2",
              *fresh, y, now);
          !s)
        return s;
      x = *fresh;
    }
    if (!x) continue;
    auto took = take_over(db, *x, y, now);
    if (!took) return took.error();
    if (*took) row->second = *x;
  }
  return {};
}

std::vector<std::string> split_lines(std::string_view body) {
  std::vector<std::string> lines;
  if (body.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(body.substr(start));
      return lines;
    }
    lines.emplace_back(body.substr(start, end - start));
    start = end + 1;
  }
}

struct Pooled {
  std::string_view uid, text;
  bool used = false;
};

// Pool entries with the texts they view that no rebuilt line holds.
struct Pool {
  std::vector<Pooled> entries;
  std::deque<std::string> owned;
};

// The lines a stored line may continue: the rebuilt plain lines, then the
// lines of task lines that the registers place elsewhere or nowhere.
store::Status pool_of(LineCache& cache, std::string_view day, const std::vector<Line>& lines,
                      const std::vector<ViewLine>& view, Pool& pool) {
  std::vector<std::string_view> rebuilt_uids;
  rebuilt_uids.reserve(lines.size());
  for (const Line& l : lines) rebuilt_uids.push_back(l.uid);
  std::sort(rebuilt_uids.begin(), rebuilt_uids.end());
  // With no uid twice among the lines every plain line enters the pool;
  // the set of entered uids is worked out only when needed.
  const bool distinct = std::adjacent_find(rebuilt_uids.begin(), rebuilt_uids.end()) == rebuilt_uids.end();
  std::unordered_set<std::string_view> in_pool;
  bool indexed = !distinct;
  std::vector<Pooled>& entries = pool.entries;
  entries.reserve(lines.size());
  const std::string end = end_uid(day);
  for (const Line& l : lines) {
    if (l.task || l.uid == end) continue;
    if (distinct || in_pool.insert(l.uid).second) entries.push_back({l.uid, l.text});
  }
  auto enter = [&](std::string_view uid, std::string_view text) {
    if (in_pool.count(uid)) return;
    const std::string& u = pool.owned.emplace_back(uid);
    in_pool.insert(u);
    entries.push_back({u, pool.owned.emplace_back(text)});
  };
  for (const ViewLine& v : view) {
    if (!v.task || std::binary_search(rebuilt_uids.begin(), rebuilt_uids.end(), std::string_view(v.uid))) continue;
    if (!indexed) {
      for (const Pooled& p : entries) in_pool.insert(p.uid);
      indexed = true;
    }
    auto below = lines_where(cache.db, "under", v.uid);
    if (!below) return below.error();
    for (const std::string& c : *below) {
      auto unit = unit_of(cache, c);
      if (!unit) return unit.error();
      if (!*unit || (*unit)->task) continue;
      bool follows = (*unit)->gone_into == v.uid;
      if (!follows && (*unit)->live) {
        auto parent = parent_of(cache, c);
        if (!parent) return parent.error();
        follows = *parent == v.uid;
      }
      if (follows) enter(c, render_line(**unit));
    }
    auto shown = day_of(cache, v.uid);
    if (!shown) return shown.error();
    if (!*shown || **shown == day) continue;
    auto there = day_lines(cache, **shown);
    if (!there) return there.error();
    auto at = std::find_if(there->begin(), there->end(), [&](const Line& l) { return l.uid == v.uid; });
    if (at == there->end()) continue;
    for (++at; at != there->end() && !at->task && !md::text::blank(at->text); ++at) enter(at->uid, at->text);
  }
  return {};
}

// Gives open lines (stored lines without uid) the uids of pool entries:
// common start, common end, equal text, trimmed text, then likeness.
void match(std::vector<ViewLine>& view, const std::vector<std::size_t>& open, std::vector<Pooled>& pool,
           bool import) {
  std::size_t i = 0;
  for (; i < open.size() && i < pool.size() && view[open[i]].text == pool[i].text; ++i) {
    view[open[i]].uid = pool[i].uid;
    pool[i].used = true;
  }
  std::size_t last_open = open.size(), last_pool = pool.size();
  while (last_open > i && last_pool > i) {
    ViewLine& v = view[open[last_open - 1]];
    Pooled& p = pool[last_pool - 1];
    if (v.text != p.text) break;
    v.uid = p.uid;
    p.used = true;
    --last_open;
    --last_pool;
  }
  auto by = [&](auto key) {
    std::unordered_map<std::string, std::deque<std::size_t>> queues;
    for (std::size_t k = 0; k < pool.size(); ++k)
      if (!pool[k].used) queues[std::string(key(pool[k].text))].push_back(k);
    for (std::size_t o : open) {
      ViewLine& v = view[o];
      if (!v.uid.empty()) continue;
      auto q = queues.find(std::string(key(v.text)));
      if (q == queues.end() || q->second.empty()) continue;
      v.uid = pool[q->second.front()].uid;
      pool[q->second.front()].used = true;
      q->second.pop_front();
    }
  };
  by([](std::string_view s) { return s; });
  by([](std::string_view s) { return md::text::trim(s); });
  if (import) return;
  std::vector<std::size_t> left;
  for (std::size_t o : open)
    if (view[o].uid.empty()) left.push_back(o);
  std::size_t free = 0;
  for (const Pooled& p : pool) free += !p.used;
  if (left.size() * free >= kLikenessWork) return;
  for (std::size_t o : left) {
    ViewLine& v = view[o];
    if (md::text::blank(v.text)) continue;
    for (Pooled& p : pool) {
      if (p.used || store::likeness(p.text, v.text) < kLike) continue;
      v.uid = p.uid;
      p.used = true;
      break;
    }
  }
}

// Which stored line each line belongs to: the innermost task whose block
// holds the line's first character; a blank line goes with the line below
// when that one belongs to a task above it.
void set_parents(const std::vector<md::Task>& tasks, const std::vector<std::size_t>& numbers,
                 std::vector<ViewLine>& view) {
  std::vector<std::optional<std::size_t>> block_end(view.size());  // task line -> end of its block
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (numbers[i] < view.size() && !block_end[numbers[i]]) block_end[numbers[i]] = tasks[i].item_end;
  struct Open {
    std::size_t line, end;
  };
  std::vector<Open> stack;
  std::vector<bool> blank(view.size());
  for (std::size_t n = 0; n < view.size(); ++n) blank[n] = md::text::blank(view[n].text);
  std::size_t offset = 0;
  for (std::size_t n = 0; n < view.size(); offset += view[n].text.size() + 1, ++n) {
    if (blank[n]) continue;
    const std::size_t key = offset + leading_blanks(view[n].text);
    while (!stack.empty() && key >= stack.back().end) stack.pop_back();
    if (!stack.empty()) {
      view[n].has_parent = true;
      view[n].parent = stack.back().line;
    }
    if (block_end[n]) stack.push_back({n, *block_end[n]});
  }
  std::optional<std::size_t> below;  // the nearest non-blank line below
  for (std::size_t n = view.size(); n-- > 0;) {
    if (!blank[n]) {
      below = n;
      continue;
    }
    if (below && view[*below].has_parent && view[*below].parent < n) {
      view[n].has_parent = true;
      view[n].parent = view[*below].parent;
    }
  }
}

}  // namespace

std::string_view line_view(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return {};
  std::string_view rest = text.substr(offset);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

std::string line_at(std::string_view text, std::size_t offset) { return std::string(line_view(text, offset)); }

store::Result<std::map<std::int64_t, std::optional<std::string>>> live_rows(store::Connection& db,
                                                                            std::string_view day) {
  auto q = db.prepare("SELECT pos, uid FROM task WHERE date = ?1 AND removed_at IS NULL");
  if (!q) return q.error();
  q->bind(1, day);
  std::map<std::int64_t, std::optional<std::string>> rows;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    rows[q->int64(0)] = q->opt_text(1);
  }
  return rows;
}

store::Result<std::string> line_uid(store::Connection& db, std::string_view date, std::string_view text,
                                    std::size_t occurrence) {
  auto origin = kv_get(db, "origin");
  if (!origin) return origin.error();
  const std::string n = std::to_string(occurrence);
  return crypt::derived_id({"line", date, text, n, origin->value_or("")});
}

store::Result<DayView> day_view(store::Connection& db, std::string_view day, bool import) {
  DayView out;
  out.day = day;
  auto stored = store::read_day(db, day);
  if (!stored) return stored.error();
  out.body = std::move(stored->body);
  // The capture parses through the connection's memory: the text it
  // parses now comes back as the registers' text in the next write.
  std::shared_ptr<const Page> page;
  if (!import) page = parsed_page(db, out.body);
  const std::vector<md::Task> parsed_here = import ? md::tasks(out.body) : std::vector<md::Task>();
  const std::vector<md::Task>& tasks = page ? page->parsed.tasks : parsed_here;
  auto rows = live_rows(db, day);
  if (!rows) return rows.error();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (rows->count(static_cast<std::int64_t>(i))) continue;
    if (auto s = store::mirror_tasks(db, day, tasks, store::now()); !s) return s.error();
    rows = live_rows(db, day);
    if (!rows) return rows.error();
    break;
  }

  out.task_lines = page ? std::shared_ptr<const std::set<std::size_t>>(page, &page->task_lines)
                        : std::make_shared<const std::set<std::size_t>>(task_line_numbers(out.body, tasks));

  out.cache = std::make_shared<LineCache>(db);
  LineCache& cache = *out.cache;
  cache.keep_texts = true;
  // The change capture reads the same days write after write; the first
  // import reads each day once.
  cache.remember = !import;
  std::optional<Parsed> parsed;
  // A capture that left the day in step kept its lines for the next one.
  std::optional<std::vector<Line>> kept;
  if (!import) {
    auto k = kept_day_lines(cache, day, &out.plain);
    if (!k) return k.error();
    kept = std::move(*k);
  }
  if (kept) {
    out.lines = std::move(*kept);
  } else {
    auto lines = day_lines(cache, day, &parsed, &out.plain);
    if (!lines) return lines.error();
    out.lines = std::move(*lines);
  }
  if (!import)
    if (auto s = repoint_rows(db, out.body, tasks, out.lines, std::move(parsed), *rows); !s) return s.error();

  // Owners: task lines carry their rows' uids, a final empty line the end.
  std::vector<std::string> stored_lines = split_lines(out.body);
  out.view.resize(stored_lines.size());
  for (std::size_t n = 0; n < stored_lines.size(); ++n) out.view[n].text = std::move(stored_lines[n]);
  const std::vector<std::size_t> numbers = task_line_list(out.body, tasks);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto row = rows->find(static_cast<std::int64_t>(tasks[i].index));
    if (row == rows->end() || !row->second) continue;
    ViewLine& v = out.view[numbers[i]];
    if (!v.uid.empty()) continue;
    v.uid = *row->second;
    v.task = true;
  }
  if (!out.body.empty() && out.body.back() == '\n') out.view.back().uid = end_uid(day);
  set_parents(tasks, numbers, out.view);

  Pool pool;
  if (auto s = pool_of(cache, day, out.lines, out.view, pool); !s) return s.error();
  std::vector<std::size_t> open;
  for (std::size_t n = 0; n < out.view.size(); ++n)
    if (out.view[n].uid.empty()) open.push_back(n);
  match(out.view, open, pool.entries, import);

  // New uids for the rest: derived from the text in the first import,
  // random otherwise.
  std::unordered_set<std::string> taken;
  if (import)
    for (const ViewLine& v : out.view)
      if (!v.uid.empty()) taken.insert(v.uid);
  std::unordered_map<std::string, std::size_t> occurrences;
  for (std::size_t o : open) {
    ViewLine& v = out.view[o];
    if (!v.uid.empty()) continue;
    if (!import) {
      auto uid = random_uid();
      if (!uid) return uid.error();
      v.uid = std::move(*uid);
      continue;
    }
    std::size_t& next = occurrences[v.text];
    for (;; ++next) {
      auto uid = line_uid(db, day, v.text, next);
      if (!uid) return uid.error();
      if (taken.insert(*uid).second) {
        v.uid = std::move(*uid);
        ++next;
        break;
      }
    }
  }
  return out;
}

}  // namespace corvane::sync::state
