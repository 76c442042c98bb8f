#include "core/store/unfinished_tasks.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/base/text_memo.h"
#include "core/md/md.h"
#include "core/store/derived.h"
#include "core/store/lists.h"

namespace store {
namespace {

// What a live task row gives its task, the row's date, position and id
// first. The tracking sums are asked only of a task that has tracking at
// all: the index of the tracking rows answers that without a statement of
// its own for every task.
constexpr const char* kFields =
    "SELECT date, pos, id, added_at, done_at, remind_at, start, minutes, muted, "
    "CASE WHEN id IN (SELECT task_id FROM track) THEN "
    "(SELECT coalesce(sum(ended - started), 0) FROM track WHERE task_id = task.id AND ended IS NOT NULL) "
    "ELSE 0 END, "
    "CASE WHEN id IN (SELECT task_id FROM track) THEN "
    "(SELECT max(started) FROM track WHERE task_id = task.id AND ended IS NULL) END, "
    "note, link, place, routine_id FROM task ";

// The rows of the dates from ?1 to ?2, through the index of the days.
constexpr const char* kByDate = "WHERE date BETWEEN ?1 AND ?2 AND removed_at IS NULL";
// The same rows where they lie in the table, between the ids ?3 and ?4:
// the "+" keeps SQLite from the index, whose every entry would cost a
// seek into the table.
constexpr const char* kById = "WHERE id BETWEEN ?3 AND ?4 AND +date BETWEEN ?1 AND ?2 AND removed_at IS NULL";

void fill_from_row(md::Task& task, std::optional<std::string>& place_json, const Stmt& q) {
  task.added_at = q.opt_int64(3);
  task.done_at = q.opt_int64(4);
  task.remind_at = q.opt_int64(5);
  task.start = q.opt_int64(6);
  task.minutes = q.opt_int64(7);
  task.muted = q.int64(8) != 0;
  task.tracked = q.int64(9);
  task.running = q.opt_int64(10);
  task.note = q.text(11);
  task.link = q.text(12);
  place_json = q.opt_text(13);
  task.routine = q.opt_int64(14);
}

// What a page's text gives the list: its open tasks as the page alone
// tells them, and how many tasks it has in all. A pure function of the
// text, so it is remembered by the text itself, up to a bounded size, least
// recently used first out: the list is asked again after every change the
// user makes, and all but the changed page read as before. Only what the
// page gives a task is kept, not a whole task with its room for the row's
// fields, so ten years of open tasks fit well within the bound.
struct PageTask {
  std::string text, source;
  std::vector<std::string> labels;
  std::size_t index = 0, depth = 0, marker_at = 0, text_end = 0, item_start = 0, item_end = 0;
};

struct PageOpen {
  std::vector<PageTask> open;
  std::vector<std::uint32_t> at;  // where each open task stands among all
  std::size_t tasks = 0;
};

PageTask page_part(const md::Task& t) {
  return PageTask{t.text, t.source, t.labels, t.index, t.depth, t.marker_at, t.text_end, t.item_start, t.item_end};
}

md::Task task_of(const PageTask& p) {
  md::Task t;
  t.index = p.index;
  t.text = p.text;
  t.depth = p.depth;
  t.source = p.source;
  t.labels = p.labels;
  t.marker_at = p.marker_at;
  t.text_end = p.text_end;
  t.item_start = p.item_start;
  t.item_end = p.item_end;
  return t;
}

constexpr std::size_t kPageMemoBytes = 16 << 20;

std::size_t size_of(const std::string& page, const PageOpen& p) {
  std::size_t n = page.size() + sizeof page + sizeof p + 96 + p.at.size() * sizeof(std::uint32_t);
  for (const auto& t : p.open) {
    n += sizeof t + t.text.size() + t.source.size();
    for (const auto& l : t.labels) n += sizeof l + l.size();
  }
  return n;
}

class PageMemo {
 public:
  // The open tasks of `page` into `open`, and where each stands among the
  // page's tasks into `at`; answers how many tasks the page has.
  std::size_t of(std::string_view page, std::vector<md::Task>& open, std::vector<std::uint32_t>& at) {
    std::size_t tasks = 0;
    const bool known = memo_.find(page, [&](const PageOpen& kept) {
      open.reserve(kept.open.size());
      for (const auto& t : kept.open) open.push_back(task_of(t));
      at = kept.at;
      tasks = kept.tasks;
    });
    if (known) return tasks;
    PageOpen read;
    std::vector<md::Task> all = md::tasks(page);
    read.tasks = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].done) continue;
      open.push_back(std::move(all[i]));
      read.open.push_back(page_part(open.back()));
      read.at.push_back(static_cast<std::uint32_t>(i));
    }
    at = read.at;
    tasks = read.tasks;
    memo_.keep(std::string(page), std::move(read));
    return tasks;
  }

  std::size_t count() { return memo_.count(); }

 private:
  base::TextMemo<PageOpen> memo_{kPageMemoBytes, size_of};
};

PageMemo& page_memo() {
  static PageMemo m;
  return m;
}

// A listed day while its rows are read: where each of its page's tasks
// stands among the open ones kept (none for a task done), and which row
// filled it.
struct Slots {
  std::vector<std::int32_t> at;
  std::vector<std::int64_t> row;
  std::vector<std::optional<std::string>> places;
};

enum class Way { Range, Ids, Days };

// How the rows are best read; only the cost depends on it. Day by day
// when the days with nothing open hold more tasks than the days listed;
// else in the table's own order when the range's rows lie close together
// there (ids mostly follow the order tasks were added in), else through
// the index of the days.
struct Plan {
  Way way = Way::Range;
  std::int64_t first = 0, last = 0;
};

Result<Plan> plan_for(Connection& db, std::string_view from, std::string_view to) {
  Plan plan;
  auto counts = db.prepare(
      "SELECT coalesce(sum(CASE WHEN open > 0 THEN open + done END), 0), "
      "coalesce(sum(CASE WHEN open > 0 THEN 0 ELSE done END), 0) FROM day WHERE date BETWEEN ?1 AND ?2");
  if (!counts) return counts.error();
  counts->bind(1, from).bind(2, to);
  auto row = counts->step();
  if (!row) return row.error();
  if (*row && counts->int64(1) > counts->int64(0)) {
    plan.way = Way::Days;
    return plan;
  }
  auto ids = db.prepare("SELECT min(id), max(id), count(*) FROM task WHERE date BETWEEN ?1 AND ?2");
  if (!ids) return ids.error();
  ids->bind(1, from).bind(2, to);
  row = ids->step();
  if (!row) return row.error();
  if (*row && !ids->is_null(0)) {
    plan.first = ids->int64(0);
    plan.last = ids->int64(1);
    // In unsigned arithmetic, so that ids at both ends of the integers do
    // not overflow.
    const auto span = static_cast<std::uint64_t>(plan.last) - static_cast<std::uint64_t>(plan.first);
    if (span < 2 * static_cast<std::uint64_t>(ids->int64(2))) plan.way = Way::Ids;
  }
  return plan;
}

// The day of `date` among `out` (newest first), if it is listed.
std::size_t day_of(const std::vector<DayTasks>& out, std::string_view date) {
  auto it = std::lower_bound(out.begin(), out.end(), date,
                             [](const DayTasks& d, std::string_view x) { return std::string_view(d.date) > x; });
  return it != out.end() && it->date == date ? static_cast<std::size_t>(it - out.begin()) : out.size();
}

// Fills the open task of the row's position from the row, unless a row of
// a greater id fills it: of two rows claiming one position the newest
// counts, as when a date's rows were read oldest first, each over the one
// before.
void take_row(DayTasks& day, Slots& slots, const Stmt& q) {
  const std::int64_t pos = q.int64(1);
  if (pos < 0 || static_cast<std::uint64_t>(pos) >= slots.at.size()) return;
  const std::int32_t at = slots.at[static_cast<std::size_t>(pos)];
  if (at < 0) return;
  const std::int64_t id = q.int64(2);
  auto& filled = slots.row[static_cast<std::size_t>(at)];
  if (filled > id) return;  // the least id there is fills a slot still empty too
  filled = id;
  fill_from_row(day.tasks[static_cast<std::size_t>(at)], slots.places[static_cast<std::size_t>(at)], q);
}

Status each_row(Stmt& q, const std::function<void(const Stmt&)>& take) {
  for (;;) {
    auto more = q.step();
    if (!more) return more.error();
    if (!*more) return {};
    take(q);
  }
}

Result<std::vector<DayTasks>> read_unfinished(Connection& db, std::string_view from, std::string_view to) {
  auto plan = plan_for(db, from, to);
  if (!plan) return plan.error();
  auto days = db.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  if (!days) return days.error();
  days->bind(1, from).bind(2, to);
  std::vector<DayTasks> out;
  std::vector<Slots> slots;
  for (;;) {
    auto more = days->step();
    if (!more) return more.error();
    if (!*more) break;
    DayTasks day{days->text(0), {}};
    std::vector<std::uint32_t> open_at;
    const std::size_t tasks = page_memo().of(days->text_view(1), day.tasks, open_at);
    Slots s;
    s.at.assign(tasks, -1);
    for (std::size_t i = 0; i < open_at.size(); ++i) s.at[open_at[i]] = static_cast<std::int32_t>(i);
    // Below any id a row can have, even one written behind the store's back.
    s.row.assign(day.tasks.size(), std::numeric_limits<std::int64_t>::min());
    s.places.resize(day.tasks.size());
    out.push_back(std::move(day));
    slots.push_back(std::move(s));
  }
  days->reset();
  if (plan->way == Way::Days) {
    auto q = db.prepare(std::string(kFields) + kByDate);
    if (!q) return q.error();
    for (std::size_t d = 0; d < out.size(); ++d) {
      if (out[d].tasks.empty()) continue;
      q->reset();
      q->bind(1, out[d].date).bind(2, out[d].date);
      if (auto s = each_row(*q, [&](const Stmt& row) { take_row(out[d], slots[d], row); }); !s) return s.error();
    }
  } else {
    auto q = db.prepare(std::string(kFields) + (plan->way == Way::Ids ? kById : kByDate));
    if (!q) return q.error();
    q->bind(1, from).bind(2, to);
    if (plan->way == Way::Ids) q->bind(3, plan->first).bind(4, plan->last);
    auto take = [&](const Stmt& row) {
      const std::size_t d = day_of(out, row.text_view(0));
      if (d < out.size()) take_row(out[d], slots[d], row);
    };
    if (auto s = each_row(*q, take); !s) return s.error();
  }
  for (std::size_t d = 0; d < out.size(); ++d)
    for (std::size_t i = 0; i < out[d].tasks.size(); ++i) fill_derived(out[d].tasks[i], slots[d].places[i]);
  return out;
}

}  // namespace

std::size_t pages_remembered() { return page_memo().count(); }

Result<std::vector<DayTasks>> unfinished_tasks(Connection& db, std::string_view from, std::string_view to) {
  // The days and their rows are read in one snapshot, as one statement
  // kept open over both would read them.
  const bool own = !db.in_transaction();
  if (own)
    if (auto begun = db.begin_deferred(); !begun) return begun.error();
  auto out = read_unfinished(db, from, to);
  if (own) db.rollback_quietly();
  return out;
}

}  // namespace store
