#include "core/sync/state/capture.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/state/apply.h"
#include "core/sync/state/capture_days.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/records.h"
#include "core/sync/state/state.h"
#include "core/sync/state/task_fields.h"

namespace corvane::sync::state {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> ids_of(const Rows& rows, std::string_view kind) {
  std::vector<std::string> ids;
  for (const auto& [k, id] : rows)
    if (k == kind) ids.push_back(id);
  return ids;
}

// The uids of a day's task lines in page order, as its registers place them.
std::vector<std::string> task_uids(const std::vector<Line>& lines) {
  std::vector<std::string> uids;
  for (const Line& l : lines)
    if (l.task) uids.push_back(l.uid);
  return uids;
}

store::Status mark_stale(store::Connection& db, std::string_view date) {
  return db.run("INSERT INTO sync_dirty VALUES('stale', ?1)", date);
}

store::Result<std::vector<std::string>> column(store::Connection& db, std::string_view sql, std::string_view arg) {
  auto q = db.prepare(sql);
  if (!q) return q.error();
  if (!arg.empty()) q->bind(1, arg);
  auto values = q->texts();
  return values;
}

// A day that a merge touched and that was edited here meanwhile: its page
// becomes the three-way merge of its previous version, the local text and
// the text rebuilt from registers, before it is captured.
store::Status settle_later(store::Connection& db, const std::string& date) {
  auto stored = store::read_day(db, date);
  if (!stored) return stored.error();
  std::string base;
  {
    auto q = db.prepare("SELECT body FROM revision WHERE date = ?1 AND rev < ?2 ORDER BY rev DESC LIMIT 1");
    if (!q) return q.error();
    q->bind_all(date, stored->rev);
    auto row = q->step();
    if (!row) return row.error();
    if (*row) base = q->text(0);
  }
  if (auto s = db.run("DELETE FROM sync_dirty WHERE kind = 'later' AND id = ?1", date); !s) return s;
  std::string registers;
  std::vector<std::string> tasks;
  {
    LineCache cache(db);
    auto lines = day_lines(cache, date);
    if (!lines) return lines.error();
    registers = joined(*lines);
    tasks = task_uids(*lines);
    if (auto s = removed_tasks_of(cache, std::string(date), tasks); !s) return s;
  }
  if (auto s = apply_days(db, {date}, tasks); !s) return s;
  const std::string merged = store::merge_day(base, registers, stored->body);
  auto now_stored = store::read_day(db, date);
  if (!now_stored) return now_stored.error();
  if (merged == now_stored->body) return {};
  return store::write_day(db, date, *now_stored, merged, false);
}

}  // namespace

store::Status catch_up_day(store::Connection& db, std::string_view date) {
  // What the rebuild reads of the page goes through read_day too.
  struct Pause {
    store::Connection& db;
    explicit Pause(store::Connection& c) : db(c) { db.set_catching_up(false); }
    ~Pause() { db.set_catching_up(true); }
  } pause(db);
  // The second test first: a write that changed anything already stops
  // at the first row of its changes.
  auto due = db.query_int(
      "SELECT NOT EXISTS(SELECT 1 FROM sync_dirty WHERE kind NOT IN ('stale', 'later')) AND "
      "EXISTS(SELECT 1 FROM sync_dirty WHERE kind = 'later' AND id = ?1)",
      date);
  if (!due) return due.error();
  if (!due->value_or(0)) return {};
  std::vector<std::string> tasks;
  {
    LineCache cache(db);
    auto lines = day_lines(cache, date);
    if (!lines) return lines.error();
    tasks = task_uids(*lines);
    if (auto s = removed_tasks_of(cache, std::string(date), tasks); !s) return s;
  }
  if (auto s = apply_days(db, {std::string(date)}, tasks); !s) return s;
  // What was applied is no local change; the take-in forgets it the same
  // way.
  return db.run("DELETE FROM sync_dirty WHERE kind NOT IN ('stale', 'track') AND NOT (kind = 'later' AND id <> ?1)",
                date);
}

store::Result<std::vector<std::pair<std::string, std::string>>> dirty_rows(store::Connection& db) {
  // Sorted and without repeats here: the table holds a few rows, and
  // DISTINCT with ORDER BY would open a temporary b-tree at every use.
  auto q = db.prepare("SELECT kind, id FROM sync_dirty WHERE kind NOT IN ('stale', 'later')");
  if (!q) return q.error();
  Rows rows;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    rows.emplace_back(q->text(0), q->text(1));
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

namespace {

// The noted changes once more: `first` itself when the connection changed
// no row since `changes` (its count of changed rows) was taken.
store::Result<Rows> noted_again(store::Connection& db, Rows first, int changes) {
  const bool unchanged = sqlite3_total_changes(db.raw()) == changes;
  if (unchanged && !checking_shortcuts()) return first;
  auto rows = dirty_rows(db);
  if (!rows) return rows.error();
  if (unchanged) note_shortcut(*rows == first);
  return rows;
}

}  // namespace

store::Result<bool> day_in_step(store::Connection& db, const DayView& view) {
  LineCache cache(db);
  auto lines = day_lines(cache, view.day);
  if (!lines) return lines.error();
  return joined(*lines) == view.body;
}

namespace {

std::atomic<bool> check_walks{false};
std::atomic<int> answered_from_writes{0}, disagreements{0};

// Whether a line keeps its place in the rebuild: everything the walk and
// the liveness of other lines read of it, all but what it renders.
bool same_place(const Unit& a, const Unit& b) {
  return a.day == b.day && a.under == b.under && a.order == b.order && a.gone_into == b.gone_into &&
         a.task == b.task && a.live == b.live;
}

// The check worked out from what the capture wrote. When the view's
// rebuild was plain (each line its unit rendered, no orphan, no task line
// moved) and every written uid is a line of it that keeps its place, the
// rebuild after the writes has the same lines in the same order and
// nesting: only the written lines render anew. Everything a line's
// liveness or parent reads of other uids (the line its "gone" follows, the
// task it hangs under, a hand-out's routine and the task chosen for it)
// belongs to a uid that is either unwritten or keeps its place. When that
// text equals the stored one and its task lines read as tasks there, the
// repair of task lines keeps it too. None when any of this does not hold:
// the whole walk answers then.
// The lines that render anew, by line number.
using Renders = std::unordered_map<std::size_t, std::string>;

store::Result<std::optional<bool>> in_step_from_writes(store::Connection& db, const DayView& view,
                                                       const std::unordered_set<std::string>& written,
                                                       KeptLines* after, Renders& rendered) {
  using Answer = std::optional<bool>;
  if (!view.cache || !view.plain) return Answer();
  std::vector<std::pair<std::size_t, const std::string*>> at;  // line, written uid
  for (std::size_t n = 0; n < view.lines.size() && at.size() < written.size(); ++n)
    if (written.count(view.lines[n].uid)) at.emplace_back(n, &view.lines[n].uid);
  if (at.size() != written.size()) return Answer();
  const std::string end = end_uid(view.day);
  LineCache fresh(db);
  for (const auto& [n, uid] : at) {
    const auto before = view.cache->units.find(*uid);
    if (before == view.cache->units.end() || !before->second || !before->second->live) return Answer();
    auto now = fresh_unit_ptr(fresh, *uid);
    if (!now) return now.error();
    if (checking_shortcuts()) {
      LineCache other(db);
      auto full = unit_ptr(other, *uid);
      if (!full) return full.error();
      note_shortcut(*now && *full ? **now == **full : *now == *full);
    }
    if (!*now || !same_place(*before->second, **now)) return Answer();
    const Unit& b = *before->second;
    const Unit& a = **now;
    if (after) after->units.emplace(*uid, a);
    if (a.indent == b.indent && a.text == b.text && a.done == b.done) continue;
    if (*uid == end) return Answer();  // its line is never rendered
    rendered.emplace(n, render_line(a));
  }
  const std::string_view body = view.body;
  std::size_t offset = 0;
  for (std::size_t n = 0; n < view.lines.size(); ++n) {
    const auto r = rendered.find(n);
    const std::string& text = r == rendered.end() ? view.lines[n].text : r->second;
    if (n > 0) {
      if (offset >= body.size() || body[offset] != '\n') return Answer();
      ++offset;
    }
    if (body.compare(offset, text.size(), text) != 0) return Answer();
    offset += text.size();
  }
  if (offset != body.size()) return Answer();
  for (std::size_t n = 0; n < view.lines.size(); ++n)
    if (view.lines[n].task && !view.task_lines->count(n)) return Answer();
  if (after) after->plain = true;
  return Answer(true);
}

store::Result<bool> walk_in_step(store::Connection& db, const DayView& view,
                                 const std::unordered_set<std::string>& written) {
  if (!view.cache) return day_in_step(db, view);
  const auto homed_before = view.cache->homed.find(view.day);
  if (homed_before == view.cache->homed.end()) return day_in_step(db, view);
  // The lines the view read still hold unless a register of theirs was
  // written since, or they follow a task line whose registers were: only
  // those are read again. Parents and days are worked out afresh.
  LineCache cache(db);
  for (const auto& [uid, unit] : view.cache->units) {
    if (written.count(uid)) continue;
    if (unit && unit->gone_into && written.count(*unit->gone_into)) continue;
    cache.units.emplace(uid, unit);
  }
  // Only a written register can move a line to another day or parent, so
  // the day's uids and the lines under them are those read before, with
  // the written uids placed where their registers now say.
  std::vector<std::string> homed;
  for (const std::string& uid : homed_before->second)
    if (!written.count(uid)) homed.push_back(uid);
  cache.below = view.cache->below;
  for (auto& [_, children] : cache.below)
    std::erase_if(children, [&](const std::string& c) { return written.count(c) > 0; });
  auto q = db.prepare("SELECT home, under FROM sync_reg WHERE uid = ?1 AND +kind IN ('l', 't')");
  if (!q) return q.error();
  for (const std::string& uid : written) {
    q->reset();
    q->bind(1, uid);
    bool here = false;
    std::set<std::string> unders;
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      if (auto home = q->opt_text(0); home && *home == view.day) here = true;
      if (auto under = q->opt_text(1)) unders.insert(std::move(*under));
    }
    if (here) homed.push_back(uid);
    for (const std::string& u : unders)
      if (auto b = cache.below.find(u); b != cache.below.end()) b->second.push_back(uid);
  }
  std::sort(homed.begin(), homed.end());
  const Known known{view.body, view.task_lines.get()};
  auto lines = day_lines_of(cache, view.day, std::move(homed), &known);
  if (!lines) return lines.error();
  return joined(*lines) == view.body;
}

// The kept lines of a day in step after the capture: what the view's line
// cache read, with the written uids' units as they read now. The view's
// cache is not used again.
std::shared_ptr<KeptLines> finished(const DayView& view, std::shared_ptr<KeptLines> after) {
  LineCache& cache = *view.cache;
  for (auto& [uid, unit] : after->units) cache.units[uid] = std::move(unit);
  after->units = std::move(cache.units);
  after->parents = std::move(cache.parents);
  after->days = std::move(cache.days);
  after->below = std::move(cache.below);
  if (auto h = cache.homed.find(view.day); h != cache.homed.end()) after->homed = std::move(h->second);
  return after;
}

}  // namespace

void check_in_step_for_testing(bool on) { check_walks = on; }

InStepCounts in_step_counts_for_testing() { return {answered_from_writes.load(), disagreements.load()}; }

namespace {

// day_in_step; the kept lines start from `take` (the view's lines, moved
// out at the end) when given, else from a copy of the view's.
store::Result<bool> in_step_after_writes(store::Connection& db, const DayView& view,
                                         const std::unordered_set<std::string>& written, KeptLines* after,
                                         std::vector<Line>* take) {
  Renders rendered;
  auto quick = in_step_from_writes(db, view, written, after, rendered);
  if (!quick) return quick.error();
  if (!*quick || !**quick) {
    if (after) *after = KeptLines();
  }
  if (!*quick) return walk_in_step(db, view, written);
  ++answered_from_writes;
  if (check_walks) {
    auto walked = walk_in_step(db, view, written);
    if (!walked) return walked.error();
    if (*walked != **quick) {
      ++disagreements;
      if (after) *after = KeptLines();
      return *walked;
    }
  }
  if (after && **quick) {
    if (take) after->lines = std::move(*take);
    else after->lines = view.lines;
    for (auto& [n, text] : rendered) after->lines[n].text = std::move(text);
  }
  return **quick;
}

}  // namespace

store::Result<bool> day_in_step(store::Connection& db, const DayView& view,
                                const std::unordered_set<std::string>& written, KeptLines* after) {
  return in_step_after_writes(db, view, written, after, nullptr);
}

store::Result<std::optional<std::string>> handout_day(store::Connection& db, std::string_view uid) {
  using Answer = std::optional<std::string>;
  auto at = read_json(db, "t", uid, "at");
  if (!at) return at.error();
  if (!at->is_array() || at->empty() || !(*at)[0].is_string()) return Answer();
  std::string date = (*at)[0].get<std::string>();
  auto replaced = handout_replaced(db, uid, date);
  if (!replaced) return replaced.error();
  return *replaced ? Answer(std::move(date)) : Answer();
}

store::Status capture(store::Connection& db) {
  auto first = dirty_rows(db);
  if (!first) return first.error();
  if (first->empty()) return {};
  const int changes_at_first = sqlite3_total_changes(db.raw());
  auto imported = kv_get(db, "imported");
  if (!imported) return imported.error();
  // Until the first import the triggers' sync_early stamps are all there
  // is to record, and sync_dirty keeps its rows for the import.
  if (!*imported) return {};
  auto device = kv_get(db, "device");
  if (!device) return device.error();
  if (!*device) return store::Error::message(l10n::fill("Sync has lost its device id."));
  std::unordered_set<std::string> written;
  const Writer w{db, **device, &written};
  const std::int64_t now = store::now_ms();

  std::set<std::string> dates;
  for (std::string& d : ids_of(*first, "day")) dates.insert(std::move(d));
  for (const std::string& date : dates) {
    auto later = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_dirty WHERE kind = 'later' AND id = ?1)", date);
    if (!later) return later.error();
    if (later->value_or(0))
      if (auto s = settle_later(db, date); !s) return s;
  }
  // A task whose line was never captured brings its day along.
  for (const std::string& uid : ids_of(*first, "task")) {
    auto at = read_reg(db, "t", uid, "at");
    if (!at) return at.error();
    if (*at) continue;
    auto day = column(db, "SELECT date FROM task WHERE uid = ?1 AND removed_at IS NULL AND date <> ''", uid);
    if (!day) return day.error();
    for (std::string& d : *day) dates.insert(std::move(d));
  }
  // Lines kept at the end must account for every line register written
  // from here on.
  start_noting_lines(db);
  std::vector<DayView> views;
  views.reserve(dates.size());
  for (const std::string& date : dates) {
    auto view = day_view(db, date, false);
    if (!view) return view.error();
    views.push_back(std::move(*view));
  }
  // Settling and the day views may have written days and task rows; when
  // they wrote no row at all, the noted changes are those read first.
  auto rows = noted_again(db, std::move(*first), changes_at_first);
  if (!rows) return rows.error();

  auto touched = capture_days(w, views, false, now, {});
  if (!touched) return touched.error();
  std::vector<std::string> tasks = ids_of(*rows, "task");
  tasks.insert(tasks.end(), touched->begin(), touched->end());
  for (const std::string& uid : tasks)
    if (auto s = capture_task(w, uid, false, now); !s) return s;

  std::vector<std::pair<std::string, std::shared_ptr<KeptLines>>> keep;
  for (DayView& view : views) {
    auto after = std::make_shared<KeptLines>();
    auto in_step = in_step_after_writes(db, view, written, after.get(), &view.lines);
    if (!in_step) return in_step.error();
    if (*in_step) {
      if (after->plain && view.cache && !view.cache->other_regs) keep.emplace_back(view.day, finished(view, after));
      continue;
    }
    // Placed afresh at the top level, the lines rebuild as the text has
    // them; when even that does not hold, the take-in rebuilds the day.
    if (auto s = place_lines(w, view, false, now, true); !s) return s;
    in_step = day_in_step(db, view, written);
    if (!in_step) return in_step.error();
    if (!*in_step)
      if (auto s = mark_stale(db, view.day); !s) return s;
  }

  const std::vector<std::string> tracks = ids_of(*rows, "track"), logs = ids_of(*rows, "log");
  for (const std::string& uid : ids_of(*rows, "routine"))
    if (auto s = capture_routine(w, uid, false, now); !s) return s;
  for (const std::string& uid : tracks)
    if (auto s = capture_track(w, uid, false, now); !s) return s;
  for (const std::string& id : logs)
    if (auto s = capture_log(w, id, false, now); !s) return s;

  for (const std::string& uid : tracks) {
    auto v = read_json(db, "k", uid, "v");
    if (!v) return v.error();
    if (v->is_array() && !v->empty() && (*v)[0].is_string()) tasks.push_back((*v)[0].get<std::string>());
  }
  for (const std::string& id : logs) {
    const std::size_t slash = id.find('/');
    if (slash != std::string::npos)
      if (auto s = mark_stale(db, std::string_view(id).substr(slash + 1)); !s) return s;
  }
  for (const std::string& uid : tasks) {
    auto day = handout_day(db, uid);
    if (!day) return day.error();
    if (*day)
      if (auto s = mark_stale(db, **day); !s) return s;
  }

  if (!ids_of(*rows, "buy").empty()) {
    auto items = column(db, "SELECT item FROM purchase", "");
    if (!items) return items.error();
    for (const std::string& item : *items)
      if (auto s = capture_purchase(w, item, false, now); !s) return s;
  }
  for (const std::string& key : ids_of(*rows, "set"))
    if (auto s = capture_setting(w, key, false, now); !s) return s;

  std::vector<std::string> dropped;
  for (const std::string& uid : tasks) {
    auto under = column(db,
                        "SELECT r.uid FROM sync_reg r JOIN task k ON k.uid = r.uid WHERE r.kind = 't' AND r.field = "
                        "'drop' AND r.under = ?1 AND k.removed_at IS NOT NULL",
                        uid);
    if (!under) return under.error();
    dropped.insert(dropped.end(), under->begin(), under->end());
  }
  // Tasks dropped under a changed one take their registers again, so that
  // their rows follow what their head now says.
  if (auto s = reapply_tasks(db, dropped); !s) return s;

  if (auto s = db.run("DELETE FROM sync_dirty WHERE kind NOT IN ('stale', 'later')"); !s) return s;
  // The views let go of the memory's registers first, so that bringing
  // them up to date need not copy them.
  views.clear();
  for (auto& [day, lines] : keep)
    if (auto s = keep_lines(db, day, std::move(lines), written); !s) return s;
  return {};
}

}  // namespace corvane::sync::state
