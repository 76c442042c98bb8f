#include "core/store/export_rows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The members of an object `indent` spaces in, written in the order given
// (the callers give them in byte order, as the JSON library sorts them).
class Members {
 public:
  Members(std::string& out, unsigned indent) : out_(out), indent_(indent) {}
  std::string& key(std::string_view name) {
    out_ += first_ ? "{\n" : ",\n";
    first_ = false;
    spaces(out_, indent_ + 2);
    out_ += '"';
    out_ += name;
    out_ += "\": ";
    return out_;
  }
  void end() {
    if (first_) {
      out_ += "{}";
      return;
    }
    out_ += '\n';
    spaces(out_, indent_);
    out_ += '}';
  }

 private:
  std::string& out_;
  unsigned indent_;
  bool first_ = true;
};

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

void put_links(std::string& out, const std::vector<links::Link>& all, unsigned indent) {
  put_array(out, all, indent, [&](const links::Link& l, unsigned in) {
    Members m(out, in);
    put_bool(m.key("meeting"), l.meeting);
    put_json_string(m.key("name"), l.name);
    put_json_string(m.key("url"), l.url);
    m.end();
  });
}

void put_coordinate(std::string& out, const std::optional<double>& v, unsigned indent) {
  if (v) {
    put_pretty_json(out, Json(*v), indent);
  } else {
    out += "null";
  }
}

void put_place(std::string& out, const std::optional<place::Place>& p, unsigned indent) {
  if (!p) {
    out += "null";
    return;
  }
  Members m(out, indent);
  put_json_string(m.key("address"), p->address);
  put_coordinate(m.key("lat"), p->lat, indent + 2);
  put_coordinate(m.key("lon"), p->lon, indent + 2);
  put_json_string(m.key("name"), p->name);
  put_json_string(m.key("url"), p->url);
  m.end();
}

// A task object: the day view's fields, then "id" and "stretches", in
// byte order of the keys.
void put_task(std::string& out, const md::Task& t, std::optional<std::int64_t> id, const Json* stretches,
              unsigned indent) {
  Members m(out, indent);
  put_opt(m.key("added_at"), t.added_at);
  put_uint(m.key("depth"), t.depth);
  put_bool(m.key("done"), t.done);
  put_opt(m.key("done_at"), t.done_at);
  put_opt(m.key("id"), id);
  put_uint(m.key("index"), t.index);
  put_array(m.key("labels"), t.labels, indent + 2,
            [&](const std::string& label, unsigned) { put_json_string(out, label); });
  put_json_string(m.key("link"), t.link);
  put_links(m.key("links"), t.links, indent + 2);
  put_links(m.key("maps"), t.maps, indent + 2);
  put_opt(m.key("minutes"), t.minutes);
  put_bool(m.key("muted"), t.muted);
  put_json_string(m.key("note"), t.note);
  put_json_string(m.key("note_html"), t.note_html ? std::string_view(*t.note_html) : std::string_view());
  put_place(m.key("place"), t.place, indent + 2);
  put_opt(m.key("remind_at"), t.remind_at);
  put_opt(m.key("routine"), t.routine);
  put_opt(m.key("running"), t.running);
  put_json_string(m.key("source"), t.source);
  put_opt(m.key("start"), t.start);
  if (stretches) {
    put_pretty_json(m.key("stretches"), *stretches, indent + 2);
  } else {
    m.key("stretches") += "[]";
  }
  put_json_string(m.key("text"), t.text);
  put_int(m.key("tracked"), t.tracked);
  m.end();
}

// The day's tasks as the day view completes them (fill_tasks), matched to
// the rows by position; `ids` gets each task's row id.
std::vector<md::Task> completed(const std::string& body, const std::vector<TaskRow>& rows,
                                std::vector<std::optional<std::int64_t>>& ids) {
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
    fill_derived(t, r ? r->place : kNoPlace);
  }
  return tasks;
}

void put_day(std::string& out, const std::string& date, const DayRows& day, const Json& removed,
             const std::unordered_map<std::int64_t, Json>& stretches) {
  constexpr unsigned kIndent = 4;
  std::vector<std::optional<std::int64_t>> ids;
  const std::vector<md::Task> tasks = completed(day.body, day.rows, ids);
  Members m(out, kIndent);
  put_json_string(m.key("body"), day.body);
  put_json_string(m.key("date"), date);
  put_pretty_json(m.key("removed"), removed, kIndent + 2);
  put_int(m.key("rev"), day.rev);
  std::string& list = m.key("tasks");
  if (tasks.empty()) {
    list += "[]";
  } else {
    list += "[\n";
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (i > 0) list += ",\n";
      spaces(list, kIndent + 4);
      const Json* times = nullptr;
      if (ids[i]) {
        auto found = stretches.find(*ids[i]);
        if (found != stretches.end()) times = &found->second;
      }
      put_task(list, tasks[i], ids[i], times, kIndent + 4);
    }
    list += '\n';
    spaces(list, kIndent + 2);
    list += ']';
  }
  m.end();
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
Result<std::vector<DayRows>> read_stretch(Connection& db, const std::vector<std::string>& dates, std::size_t from,
                                          std::size_t to, std::unordered_set<std::int64_t>& tracked) {
  const std::string& first = dates[from];
  const std::string& last = dates[to - 1];
  std::vector<DayRows> days(to - from);
  {
    auto q = db.prepare("SELECT date, body, rev FROM day WHERE date BETWEEN ?1 AND ?2 ORDER BY date");
    if (!q) return q.error();
    q->bind_in_place(1, first).bind_in_place(2, last);
    std::size_t at = from;
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      const std::string_view date = q->text_view(0);
      at = seek(dates, at, to, date);
      if (at == to) break;
      if (date != dates[at]) continue;
      days[at - from].body = q->text(1);
      days[at - from].rev = q->int64(2);
    }
  }
  tracked.clear();
  {
    auto q = db.prepare(
        "SELECT DISTINCT t.task_id FROM track t WHERE t.task_id IN (SELECT id FROM task WHERE date BETWEEN ?1 AND ?2)");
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
  std::size_t at = from;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    const std::string_view date = q->text_view(0);
    at = seek(dates, at, to, date);
    if (at == to) break;
    if (date != dates[at]) continue;
    DayRows& day = days[at - from];
    if (q->int64(16) != 0) day.removed = true;
    if (q->int64(15) == 0) continue;
    fill_row(day.rows.emplace_back(), *q);
  }
  return days;
}

}  // namespace export_text

Status export_day_texts(Connection& db, const std::vector<std::string>& dates,
                        const std::function<Status(ExportDay&)>& each) {
  using namespace export_text;
  std::unordered_set<std::int64_t> tracked;
  std::unordered_map<std::int64_t, Json> stretches;
  const Json no_removed = Json::array();
  ExportDay out;
  for (std::size_t from = 0; from < dates.size(); from += kStretch) {
    const std::size_t to = std::min(dates.size(), from + kStretch);
    auto days = read_stretch(db, dates, from, to, tracked);
    if (!days) return days.error();
    for (std::size_t i = from; i < to; ++i) {
      DayRows& day = (*days)[i - from];
      out.date = dates[i];
      out.text.clear();
      if (shared_position(day.rows)) {
        auto whole = export_day_object(db, dates[i]);
        if (!whole) return whole.error();
        put_pretty_json(out.text, *whole, 4);
      } else {
        stretches.clear();
        for (const TaskRow& r : day.rows) {
          if (tracked.count(r.id) == 0) continue;
          auto times = export_stretches(db, r.id);
          if (!times) return times.error();
          stretches.emplace(r.id, std::move(*times));
        }
        if (day.removed) {
          auto removed = export_removed(db, dates[i]);
          if (!removed) return removed.error();
          put_day(out.text, dates[i], day, *removed, stretches);
        } else {
          put_day(out.text, dates[i], day, no_removed, stretches);
        }
      }
      out.body = std::move(day.body);
      if (auto ok = each(out); !ok) return ok;
    }
  }
  return {};
}

}  // namespace store
