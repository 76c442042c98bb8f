#include "core/store/export_rows.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/md/md.h"
#include "core/store/derived.h"
#include "core/store/export_json.h"

namespace store {
// Named, not anonymous: the library is built in unity batches, where the
// anonymous namespaces of its files meet.
namespace export_text {

using Json = nlohmann::json;

// Days read together: few enough that their rows stay small, many enough
// that a statement's start is shared by a month or two of days.
constexpr std::size_t kStretch = 64;

// What a live task row gives its task: the columns of the day view's fill
// query, read with the same conversions.
struct TaskRow {
  std::int64_t pos = 0;
  std::int64_t id = 0;
  std::optional<std::int64_t> added_at, done_at, remind_at, start, minutes;
  bool muted = false;
  std::int64_t tracked = 0;
  std::optional<std::int64_t> running;
  std::string note, link;
  std::optional<std::string> place;
  std::optional<std::int64_t> routine;
};

// Everything one day's object is written from.
struct DayRows {
  std::string body;
  std::int64_t rev = 0;
  std::vector<TaskRow> rows;
  bool removed = false;  // some row of the day is removed and not purged
  // Read from the database before the text is made (by the reading
  // thread, which alone uses the connection): the removed tasks and the
  // stretches of tracked rows by id.
  std::optional<Json> removed_objects;
  std::unordered_map<std::int64_t, Json> stretches;
  // The day object's text; written by whichever thread makes it.
  std::string text;
  bool made = false;  // guarded by the writers' lock once they run
};

// The live rows of the stretch, with a flag for rows removed and not yet
// purged (which may be live too). The tracked time is read as the day
// view reads it; a stretch without any tracked row has none to read.
constexpr const char* kRowsTracked =
    "SELECT date, pos, id, added_at, done_at, remind_at, start, minutes, muted, "
    "(SELECT coalesce(sum(ended - started), 0) FROM track WHERE task_id = task.id AND ended IS NOT NULL), "
    "(SELECT max(started) FROM track WHERE task_id = task.id AND ended IS NULL), "
    "note, link, place, routine_id, removed_at IS NULL, dropped_at IS NOT NULL AND purged_at IS NULL "
    "FROM task WHERE date BETWEEN ?1 AND ?2 AND (removed_at IS NULL OR (dropped_at IS NOT NULL AND purged_at IS NULL)) "
    "ORDER BY date";
constexpr const char* kRowsUntracked =
    "SELECT date, pos, id, added_at, done_at, remind_at, start, minutes, muted, 0, NULL, "
    "note, link, place, routine_id, removed_at IS NULL, dropped_at IS NOT NULL AND purged_at IS NULL "
    "FROM task WHERE date BETWEEN ?1 AND ?2 AND (removed_at IS NULL OR (dropped_at IS NOT NULL AND purged_at IS NULL)) "
    "ORDER BY date";

void fill_row(TaskRow& r, const Stmt& q) {
  r.pos = q.int64(1);
  r.id = q.int64(2);
  r.added_at = q.opt_int64(3);
  r.done_at = q.opt_int64(4);
  r.remind_at = q.opt_int64(5);
  r.start = q.opt_int64(6);
  r.minutes = q.opt_int64(7);
  r.muted = q.int64(8) != 0;
  r.tracked = q.int64(9);
  r.running = q.opt_int64(10);
  r.note = q.text(11);
  r.link = q.text(12);
  r.place = q.opt_text(13);
  r.routine = q.opt_int64(14);
}

// The index in `dates` (from `at` on) of `date`, or dates.size() past it.
std::size_t seek(const std::vector<std::string>& dates, std::size_t at, std::size_t end, std::string_view date) {
  while (at < end && std::string_view(dates[at]) < date) ++at;
  return at;
}

// Steps `q` (rows in date order, the date in column 0) and hands each row
// whose date is one of dates[from, to) to `row` with that date's place.
template <class Row>
Status each_dated_row(Stmt& q, const std::vector<std::string>& dates, std::size_t from, std::size_t to, Row row) {
  std::size_t at = from;
  for (;;) {
    auto more = q.step();
    if (!more) return more.error();
    if (!*more) return {};
    const std::string_view date = q.text_view(0);
    at = seek(dates, at, to, date);
    if (at == to) return {};
    if (date == dates[at]) row(at - from);
  }
}

// ---- Writing ----

constexpr std::string_view kSpaces = "                                                                ";

void spaces(std::string& out, unsigned n) { out.append(kSpaces.data(), std::min<std::size_t>(n, kSpaces.size())); }

void put_int(std::string& out, std::int64_t v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void put_uint(std::string& out, std::uint64_t v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void put_opt(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) {
    put_int(out, *v);
  } else {
    out += "null";
  }
}

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// The text around the members of an object `indent` spaces in, made once:
// what comes before each member's value (a line break, the spaces and the
// quoted key; the first with the opening brace) and the closing line. The
// keys are given in byte order, as the JSON library sorts them.
class Keys {
 public:
  Keys(std::initializer_list<std::string_view> names, unsigned indent) {
    bool first = true;
    for (std::string_view name : names) {
      std::string& text = before_.emplace_back(first ? "{\n" : ",\n");
      first = false;
      text.append(indent + 2, ' ');
      text += '"';
      text += name;
      text += "\": ";
    }
    end_ = "\n";
    end_.append(indent, ' ');
    end_ += '}';
  }
  // Appends what comes before member `i` and answers `out` for its value.
  std::string& operator()(std::string& out, std::size_t i) const {
    out += before_[i];
    return out;
  }
  void end(std::string& out) const { out += end_; }

 private:
  std::vector<std::string> before_;
  std::string end_;
};

// The indentation of everything written here: a day object stands at
// depth two of "corvane.json", its tasks at four, a task's links and
// place at five and their members at six.
constexpr unsigned kDayIndent = 4;
constexpr unsigned kTaskIndent = kDayIndent + 4;
constexpr unsigned kInTask = kTaskIndent + 2;

// An array `indent` spaces in whose items `put(item, indent + 2)` writes.
template <class List, class Put>
void put_array(std::string& out, const List& items, unsigned indent, Put put) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ",\n";
    first = false;
    spaces(out, indent + 2);
    put(item, indent + 2);
  }
  out += '\n';
  spaces(out, indent);
  out += ']';
}

void put_links(std::string& out, const std::vector<links::Link>& all) {
  static const Keys keys({"meeting", "name", "url"}, kInTask + 2);
  put_array(out, all, kInTask, [&](const links::Link& l, unsigned) {
    put_bool(keys(out, 0), l.meeting);
    put_json_string(keys(out, 1), l.name);
    put_json_string(keys(out, 2), l.url);
    keys.end(out);
  });
}

void put_coordinate(std::string& out, const std::optional<double>& v) {
  if (v) {
    put_pretty_json(out, Json(*v), kInTask + 2);
  } else {
    out += "null";
  }
}

void put_place(std::string& out, const std::optional<place::Place>& p) {
  if (!p) {
    out += "null";
    return;
  }
  static const Keys keys({"address", "lat", "lon", "name", "url"}, kInTask);
  put_json_string(keys(out, 0), p->address);
  put_coordinate(keys(out, 1), p->lat);
  put_coordinate(keys(out, 2), p->lon);
  put_json_string(keys(out, 3), p->name);
  put_json_string(keys(out, 4), p->url);
  keys.end(out);
}

// A task object: the day view's fields, then "id" and "stretches", in
// byte order of the keys.
void put_task(std::string& out, const md::Task& t, std::optional<std::int64_t> id, const Json* stretches) {
  static const Keys keys({"added_at", "depth", "done", "done_at", "id", "index", "labels", "link", "links", "maps",
                          "minutes", "muted", "note", "note_html", "place", "remind_at", "routine", "running",
                          "source", "start", "stretches", "text", "tracked"},
                         kTaskIndent);
  put_opt(keys(out, 0), t.added_at);
  put_uint(keys(out, 1), t.depth);
  put_bool(keys(out, 2), t.done);
  put_opt(keys(out, 3), t.done_at);
  put_opt(keys(out, 4), id);
  put_uint(keys(out, 5), t.index);
  put_array(keys(out, 6), t.labels, kInTask, [&](const std::string& label, unsigned) { put_json_string(out, label); });
  put_json_string(keys(out, 7), t.link);
  put_links(keys(out, 8), t.links);
  put_links(keys(out, 9), t.maps);
  put_opt(keys(out, 10), t.minutes);
  put_bool(keys(out, 11), t.muted);
  put_json_string(keys(out, 12), t.note);
  put_json_string(keys(out, 13), t.note_html ? std::string_view(*t.note_html) : std::string_view());
  put_place(keys(out, 14), t.place);
  put_opt(keys(out, 15), t.remind_at);
  put_opt(keys(out, 16), t.routine);
  put_opt(keys(out, 17), t.running);
  put_json_string(keys(out, 18), t.source);
  put_opt(keys(out, 19), t.start);
  if (stretches) {
    put_pretty_json(keys(out, 20), *stretches, kInTask);
  } else {
    keys(out, 20) += "[]";
  }
  put_json_string(keys(out, 21), t.text);
  put_int(keys(out, 22), t.tracked);
  keys.end(out);
}

// The day's tasks as the day view completes them (fill_tasks), matched to
// the rows by position; `ids` gets each task's row id.
std::vector<md::Task> completed(const std::string& body, const std::vector<TaskRow>& rows,
                                std::vector<std::optional<std::int64_t>>& ids, DerivedOnce& derived) {
  std::vector<md::Task> tasks = md::tasks(body);
  std::vector<const TaskRow*> row_at(tasks.size(), nullptr);
  for (const TaskRow& r : rows)
    if (r.pos >= 0 && static_cast<std::uint64_t>(r.pos) < tasks.size()) row_at[static_cast<std::size_t>(r.pos)] = &r;
  ids.assign(tasks.size(), std::nullopt);
  static const std::optional<std::string> kNoPlace;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    md::Task& t = tasks[i];
    const TaskRow* r = row_at[i];
    if (r) {
      t.added_at = r->added_at;
      t.done_at = r->done_at;
      t.remind_at = r->remind_at;
      t.start = r->start;
      t.minutes = r->minutes;
      t.muted = r->muted;
      t.tracked = r->tracked;
      t.running = r->running;
      t.note = r->note;
      t.link = r->link;
      t.routine = r->routine;
      ids[i] = r->id;
    }
    derived.fill(t, r ? r->place : kNoPlace);
  }
  return tasks;
}

void put_day(std::string& out, const std::string& date, const DayRows& day, DerivedOnce& derived) {
  static const Json kNone = Json::array();
  const Json& removed = day.removed_objects ? *day.removed_objects : kNone;
  const std::unordered_map<std::int64_t, Json>& stretches = day.stretches;
  static const Keys keys({"body", "date", "removed", "rev", "tasks"}, kDayIndent);
  std::vector<std::optional<std::int64_t>> ids;
  const std::vector<md::Task> tasks = completed(day.body, day.rows, ids, derived);
  put_json_string(keys(out, 0), day.body);
  put_json_string(keys(out, 1), date);
  put_pretty_json(keys(out, 2), removed, kDayIndent + 2);
  put_int(keys(out, 3), day.rev);
  std::string& list = keys(out, 4);
  if (tasks.empty()) {
    list += "[]";
  } else {
    list += '[';
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      list += i == 0 ? "\n" : ",\n";
      spaces(list, kTaskIndent);
      const Json* times = nullptr;
      if (ids[i]) {
        auto found = stretches.find(*ids[i]);
        if (found != stretches.end()) times = &found->second;
      }
      put_task(list, tasks[i], ids[i], times);
    }
    list += '\n';
    spaces(list, kDayIndent + 2);
    list += ']';
  }
  keys.end(out);
}

// Whether two live rows of the day share a position: which of them fills
// the task then depends on the order the day's own query meets them in.
bool shared_position(const std::vector<TaskRow>& rows) {
  std::vector<std::int64_t> at;
  at.reserve(rows.size());
  for (const TaskRow& r : rows) at.push_back(r.pos);
  std::sort(at.begin(), at.end());
  return std::adjacent_find(at.begin(), at.end()) != at.end();
}

// The days dates[from, to) with their rows.
// `any_tracked`: whether any task has tracked time at all; many never do.
Result<std::vector<DayRows>> read_stretch(Connection& db, const std::vector<std::string>& dates, std::size_t from,
                                          std::size_t to, bool any_tracked, std::unordered_set<std::int64_t>& tracked) {
  const std::string& first = dates[from];
  const std::string& last = dates[to - 1];
  std::vector<DayRows> days(to - from);
  {
    auto q = db.prepare("SELECT date, body, rev FROM day WHERE date BETWEEN ?1 AND ?2 ORDER BY date");
    if (!q) return q.error();
    q->bind_in_place(1, first).bind_in_place(2, last);
    auto read = each_dated_row(*q, dates, from, to, [&](std::size_t i) {
      days[i].body = q->text(1);
      days[i].rev = q->int64(2);
    });
    if (!read) return read.error();
  }
  tracked.clear();
  if (any_tracked) {
    auto q = db.prepare(
        "SELECT DISTINCT t.task_id FROM task k JOIN track t ON t.task_id = k.id WHERE k.date BETWEEN ?1 AND ?2");
    if (!q) return q.error();
    q->bind_in_place(1, first).bind_in_place(2, last);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      tracked.insert(q->int64(0));
    }
  }
  auto q = db.prepare(tracked.empty() ? kRowsUntracked : kRowsTracked);
  if (!q) return q.error();
  q->bind_in_place(1, first).bind_in_place(2, last);
  auto read = each_dated_row(*q, dates, from, to, [&](std::size_t i) {
    DayRows& day = days[i];
    if (q->int64(16) != 0) day.removed = true;
    if (q->int64(15) != 0) fill_row(day.rows.emplace_back(), *q);
  });
  if (!read) return read.error();
  return days;
}

// A few threads beside the reading one that make days' texts while it
// reads the next days: parsing the pages and working out the links and
// notes is most of an export's work, and needs no database. Jobs are made
// in the order they are added; `wait` makes queued ones itself meanwhile.
class Writers {
 public:
  explicit Writers(std::size_t helpers) {
    for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~Writers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    more_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;

  // Queues the days of `days` not made yet; `dates` from `from` on are theirs.
  void add(const std::vector<std::string>& dates, std::size_t from, std::vector<DayRows>& days) {
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < days.size(); ++i)
        if (!days[i].made) queue_.push_back({&dates[from + i], &days[i]});
    }
    more_.notify_all();
  }

  // Until `day` is made, making queued days meanwhile.
  void wait(DayRows& day) {
    std::unique_lock lock(mutex_);
    while (!day.made) {
      if (!queue_.empty()) {
        run(lock, derived_);
        continue;
      }
      awaited_ = &day;
      made_.wait(lock);
    }
    awaited_ = nullptr;
  }

 private:
  struct Job {
    const std::string* date;
    DayRows* day;
  };

  // Makes the first queued day, without the lock while it works.
  void run(std::unique_lock<std::mutex>& lock, DerivedOnce& derived) {
    const Job job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    put_day(job.day->text, *job.date, *job.day, derived);
    lock.lock();
    job.day->made = true;
    // Only the day the reader waits for is worth waking it.
    if (job.day == awaited_) made_.notify_one();
  }

  void loop() {
    DerivedOnce derived;
    std::unique_lock lock(mutex_);
    for (;;) {
      more_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      run(lock, derived);
    }
  }

  std::mutex mutex_;
  std::condition_variable more_, made_;
  std::deque<Job> queue_;
  DayRows* awaited_ = nullptr;
  DerivedOnce derived_;  // the reading thread's, for the days it makes
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The processors this process may run on, less the reading one, at most
// three: a few are enough to keep up with one reader. Days that are read
// in one stretch are made sooner by the reader alone than by starting
// threads for them.
std::size_t helpers_for(std::size_t days) {
  if (days <= kStretch) return 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int cpus = CPU_COUNT(&set);
  return cpus <= 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(cpus - 1), 3);
}

// What the reading thread gathers for the days of a stretch before their
// texts are made: the removed tasks and tracked stretches, and the whole
// text of a day that must be read the old way.
Status prepare(Connection& db, const std::vector<std::string>& dates, std::size_t from, std::vector<DayRows>& days,
               const std::unordered_set<std::int64_t>& tracked) {
  for (std::size_t i = 0; i < days.size(); ++i) {
    DayRows& day = days[i];
    const std::string& date = dates[from + i];
    if (shared_position(day.rows)) {
      auto whole = export_day_object(db, date);
      if (!whole) return whole.error();
      put_pretty_json(day.text, *whole, kDayIndent);
      day.made = true;
      continue;
    }
    for (const TaskRow& r : day.rows) {
      if (tracked.count(r.id) == 0) continue;
      auto times = export_stretches(db, r.id);
      if (!times) return times.error();
      day.stretches.emplace(r.id, std::move(*times));
    }
    if (day.removed) {
      auto removed = export_removed(db, date);
      if (!removed) return removed.error();
      day.removed_objects = std::move(*removed);
    }
  }
  return {};
}

}  // namespace export_text

Status export_day_texts(Connection& db, const std::vector<std::string>& dates,
                        const std::function<Status(ExportDay&)>& each) {
  using namespace export_text;
  struct Stretch {
    std::size_t from = 0;
    std::vector<DayRows> days;
  };
  // Declared before the writers, so that on any way out the writers stop
  // (and finish the day they make) before the days they point into go.
  std::deque<Stretch> stretches;
  Writers writers(helpers_for(dates.size()));
  std::unordered_set<std::int64_t> tracked;
  if (dates.empty()) return {};
  auto any_tracked = db.query_int("SELECT EXISTS(SELECT 1 FROM track)");
  if (!any_tracked) return any_tracked.error();
  // Reads the stretch at `from` and hands its days to the writers.
  auto read = [&](std::size_t from) -> Status {
    const std::size_t to = std::min(dates.size(), from + kStretch);
    auto days = read_stretch(db, dates, from, to, any_tracked->value_or(0) != 0, tracked);
    if (!days) return days.error();
    Stretch& next = stretches.emplace_back(Stretch{from, std::move(*days)});
    if (auto ok = prepare(db, dates, from, next.days, tracked); !ok) return ok;
    writers.add(dates, from, next.days);
    return {};
  };
  if (auto ok = read(0); !ok) return ok;
  ExportDay out;
  while (!stretches.empty()) {
    // The next days are read while these are made.
    const std::size_t after = stretches.back().from + kStretch;
    if (stretches.size() == 1 && after < dates.size())
      if (auto ok = read(after); !ok) return ok;
    Stretch& current = stretches.front();
    for (std::size_t i = 0; i < current.days.size(); ++i) {
      DayRows& day = current.days[i];
      writers.wait(day);
      out.date = dates[current.from + i];
      out.body = std::move(day.body);
      out.text = std::move(day.text);
      if (auto ok = each(out); !ok) return ok;
    }
    stretches.pop_front();
  }
  return {};
}

}  // namespace store
