// The content of an export of days: one JSON value with everything about
// the days of a range (texts, tasks with their stored fields and tracked
// time, removed tasks), the label list, the routines and the focus
// sessions, and the files made of it. Writing the folder is export_'s.
// Objects are nlohmann::json, whose keys come out in byte order.
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/civil.h"
#include "core/base/export.h"
#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/export_json.h"
#include "core/store/export_rows.h"
#include "core/store/export_stream.h"
#include "core/store/label_list.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace store {
namespace {

using Json = nlohmann::json;

Error refused(std::string text) { return Error::message(std::move(text)); }

// Ends a read transaction on every path out of the export.
struct ReadScope {
  Connection& db;
  ~ReadScope() { db.rollback_quietly(); }
};

Result<Json> stretches(Connection& db, std::optional<std::int64_t> id) {
  Json out = Json::array();
  if (!id) return out;
  auto q = db.prepare("SELECT t.id, t.started, t.ended FROM track t WHERE t.task_id = ?1 ORDER BY t.started");
  if (!q) return q.error();
  q->bind(1, *id);
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back({{"ended", q->is_null(2) ? Json(nullptr) : Json(q->int64(2))},
                   {"id", q->int64(0)},
                   {"started", q->int64(1)}});
  }
  return out;
}

// The live row id of each position of a day, and the ids among them that
// have tracked time. Read with two statements a day instead of two per
// task; a position with more than one live row takes the lowest id, the
// row a lookup by date and position meets first on the day's index.
struct DayRows {
  std::unordered_map<std::int64_t, std::int64_t> id_at;
  std::unordered_set<std::int64_t> tracked;
};

Result<DayRows> day_rows(Connection& db, std::string_view date) {
  DayRows out;
  auto ids = db.prepare("SELECT pos, id FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY id");
  if (!ids) return ids.error();
  ids->bind(1, date);
  for (;;) {
    auto row = ids->step();
    if (!row) return row.error();
    if (!*row) break;
    out.id_at.try_emplace(ids->int64(0), ids->int64(1));
  }
  auto tracked = db.prepare(
      "SELECT DISTINCT t.task_id FROM track t WHERE t.task_id IN (SELECT id FROM task WHERE date = ?1)");
  if (!tracked) return tracked.error();
  tracked->bind(1, date);
  for (;;) {
    auto row = tracked->step();
    if (!row) return row.error();
    if (!*row) break;
    out.tracked.insert(tracked->int64(0));
  }
  return out;
}

Result<Json> task_objects(Connection& db, std::string_view date, const std::string& body) {
  auto tasks = fill_tasks(db, date, md::tasks(body));
  if (!tasks) return tasks.error();
  auto rows = day_rows(db, date);
  if (!rows) return rows.error();
  Json out = Json::array();
  for (const md::Task& t : *tasks) {
    Json j = t;
    if (!t.note_html) j["note_html"] = "";
    const auto found = rows->id_at.find(static_cast<std::int64_t>(t.index));
    const std::optional<std::int64_t> id =
        found == rows->id_at.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    j["id"] = id ? Json(*id) : Json(nullptr);
    if (id && rows->tracked.count(*id)) {
      auto times = stretches(db, id);
      if (!times) return times.error();
      j["stretches"] = std::move(*times);
    } else {
      j["stretches"] = Json::array();
    }
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> removed_objects(Connection& db, std::string_view date) {
  auto q = db.prepare(
      "SELECT id, text, dropped, dropped_by, dropped_under, dropped_at, added_at, done_at, remind_at, start, "
      "minutes, muted, note, link\n             FROM task WHERE date = ?1 AND dropped_at IS NOT NULL AND purged_at "
      "IS NULL ORDER BY dropped_at, pos");
  if (!q) return q.error();
  q->bind(1, date);
  Json out = Json::array();
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    Json j = Json::object();
    for (int c = 0; c < q->columns(); ++c) {
      const std::string name = sqlite3_column_name(q->raw(), c);
      const int type = sqlite3_column_type(q->raw(), c);
      if (name == "muted") j[name] = q->int64(c) != 0;
      else if (type == SQLITE_NULL) j[name] = nullptr;
      else if (type == SQLITE_INTEGER) j[name] = q->int64(c);
      else if (type == SQLITE_FLOAT) j[name] = q->real(c);
      else j[name] = q->text(c);
    }
    auto times = stretches(db, q->int64(0));
    if (!times) return times.error();
    j["stretches"] = std::move(*times);
    out.push_back(std::move(j));
  }
  return out;
}

Result<std::vector<std::string>> export_dates(Connection& db, std::string_view first, std::string_view last) {
  auto q = db.prepare(
      "SELECT date FROM day WHERE trim(body) <> '' AND date BETWEEN ?1 AND ?2\n"
      "             UNION SELECT date FROM task WHERE dropped_at IS NOT NULL AND purged_at IS NULL AND date BETWEEN "
      "?1 AND ?2 ORDER BY 1");
  if (!q) return q.error();
  q->bind(1, first).bind(2, last);
  auto out = q->texts();
  return out;
}

// Unix seconds of 00:00 UTC on a valid "YYYY-MM-DD".
std::int64_t utc_midnight(std::string_view date) {
  auto number = [&](std::size_t at, std::size_t n) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  return civil::days_from_civil(number(0, 4), static_cast<int>(number(5, 2)), static_cast<int>(number(8, 2))) *
         86400;
}

Result<Json> focus_objects(Connection& db, std::string_view first, std::string_view last) {
  // Only sessions started within two days of the range can have started on
  // one of its days in any time zone; the local day of each is still what
  // decides, so years of other sessions are passed over unread.
  auto q = db.prepare(
      "SELECT id, text, started, ends, given_up FROM focus WHERE started >= ?1 AND started < ?2 "
      "ORDER BY started, id");
  if (!q) return q.error();
  q->bind(1, utc_midnight(first) - 2 * 86400).bind(2, utc_midnight(last) + 3 * 86400);
  Json out = Json::array();
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    std::time_t t = static_cast<std::time_t>(q->int64(2));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) continue;
    char day[16];
    if (std::strftime(day, sizeof day, "%Y-%m-%d", &tm) != 10) continue;
    if (std::string_view(day) < first || std::string_view(day) > last) continue;
    out.push_back({{"ends", q->int64(3)},
                   {"given_up", q->is_null(4) ? Json(nullptr) : Json(q->int64(4))},
                   {"id", q->int64(0)},
                   {"started", q->int64(2)},
                   {"text", q->text(1)}});
  }
  return out;
}

}  // namespace

Result<Json> export_stretches(Connection& db, std::int64_t id) { return stretches(db, id); }

Result<Json> export_removed(Connection& db, const std::string& date) { return removed_objects(db, date); }

Result<Json> export_day_object(Connection& db, const std::string& date) {
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  auto tasks = task_objects(db, date, stored->body);
  if (!tasks) return tasks.error();
  auto removed = removed_objects(db, date);
  if (!removed) return removed.error();
  return Json{{"body", stored->body},
              {"date", date},
              {"removed", std::move(*removed)},
              {"rev", stored->rev},
              {"tasks", std::move(*tasks)}};
}

Result<Json> Store::export_span() {
  const std::string today = store::today();
  auto q = conn_.prepare("SELECT min(date), max(date) FROM day WHERE trim(body) <> ''");
  if (!q) return q.error();
  auto row = q->step();
  if (!row) return row.error();
  std::string from = today, to = today;
  if (*row && !q->is_null(0)) {
    from = std::min(from, q->text(0));
    to = std::max(to, q->text(1));
  }
  return Json{{"from", from}, {"to", to}};
}

namespace {

Status checked_range(std::string_view first, std::string_view last) {
  if (auto ok = valid_date(first); !ok) return ok.error();
  if (auto ok = valid_date(last); !ok) return ok.error();
  if (first > last) return refused(l10n::fill("The first day must not be after the last."));
  return {};
}

// Reads the days of an export inside one read transaction and hands each
// day object on as soon as it is made. `dates_read` hears the dates first,
// before any day is handed on, and may stop the export.
Status each_day(Connection& db, std::string_view first, std::string_view last,
                const std::function<Status(const std::vector<std::string>&)>& dates_read,
                const std::function<Status(Json)>& day) {
  if (auto s = db.begin_deferred(); !s) return s.error();
  ReadScope scope{db};
  auto dates = export_dates(db, first, last);
  if (!dates) return dates.error();
  if (auto ok = dates_read(*dates); !ok) return ok;
  for (const std::string& date : *dates) {
    auto object = export_day_object(db, date);
    if (!object) return object.error();
    if (auto ok = day(std::move(*object)); !ok) return ok;
  }
  return {};
}

// The same reads, with each day's object handed on as text (export_rows.h).
Status each_day_text(Connection& db, std::string_view first, std::string_view last,
                     const std::function<Status(const std::vector<std::string>&)>& dates_read,
                     const std::function<Status(ExportDay&)>& day) {
  if (auto s = db.begin_deferred(); !s) return s.error();
  ReadScope scope{db};
  auto dates = export_dates(db, first, last);
  if (!dates) return dates.error();
  if (auto ok = dates_read(*dates); !ok) return ok;
  return export_day_texts(db, *dates, day);
}

// The text of a value as it stands at `depth` inside a document written
// two spaces a level, appended as the whole document's dump would write it.
void put_nested(std::string& out, const Json& value, int depth) {
  put_pretty_json(out, value, static_cast<unsigned>(depth) * 2);
}

// Collects written text and hands it on in pieces of about a megabyte,
// always at the end of a whole value.
// With `whole`, everything is collected there and nothing handed on.
class Pieces {
 public:
  Pieces(const std::function<Status(std::string_view)>& out, std::string* whole)
      : out_(out), whole_(whole) {}
  std::string& text() { return whole_ ? *whole_ : text_; }
  Status maybe_flush() { return !whole_ && text_.size() >= kPiece ? flush() : Status{}; }
  Status flush() {
    if (whole_ || text_.empty()) return {};
    auto ok = out_(text_);
    text_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  const std::function<Status(std::string_view)>& out_;
  std::string* whole_;
  std::string text_;
};

bool has_text(const std::string& body) { return body.find_first_not_of(" \t\r\n\f\v") != std::string::npos; }

}  // namespace

Result<Json> Store::export_(std::string_view first, std::string_view last) {
  if (auto ok = checked_range(first, last); !ok) return ok.error();
  Json days = Json::array();
  auto read = each_day(
      conn_, first, last, [](const std::vector<std::string>&) { return Status{}; },
      [&](Json day) {
        days.push_back(std::move(day));
        return Status{};
      });
  if (!read) return read.error();
  return Json{{"days", std::move(days)}, {"from", first}, {"to", last}};
}

namespace {

// The label list, the routines and the focus sessions of an export.
Result<Json> export_rest(Store& store, std::string_view first, std::string_view last) {
  auto list = store.labels();
  if (!list) return refused(l10n::fill("The label list can't be read: {e}", {{"e", list.error().text()}}));
  Json rest = Json::object();
  Json labels = Json::array();
  for (const auto& l : *list) labels.push_back({{"color", l.color}, {"name", l.name}});
  rest["labels"] = std::move(labels);
  auto routines = store.routines();
  if (!routines) return routines.error();
  Json listed = Json::array();
  for (const auto& r : *routines) listed.push_back(r);
  rest["routines"] = std::move(listed);
  auto focus = focus_objects(store.db(), first, last);
  if (!focus) return focus.error();
  rest["focus"] = std::move(*focus);
  return rest;
}

}  // namespace

Result<Json> Store::export_all(std::string_view first, std::string_view last) {
  auto out = export_(first, last);
  if (!out) return out.error();
  auto rest = export_rest(*this, first, last);
  if (!rest) return rest.error();
  for (auto& [key, value] : rest->items()) (*out)[key] = std::move(value);
  return out;
}

Result<std::size_t> export_stream(Store& store, std::string_view first, std::string_view last,
                                  const ExportSink& sink) {
  if (auto ok = checked_range(first, last); !ok) return ok.error();
  // Everything but the days is small and read first, so that a failure
  // of any read but the days' own comes before a byte is written.
  auto rest = export_rest(store, first, last);
  if (!rest) return rest.error();
  Pieces out(sink.json, sink.whole);
  // The same text as export_all's value written two spaces a level, with
  // its members in byte order: "days" first, then "focus", "from",
  // "labels", "routines" and "to".
  std::size_t written = 0, files = 0;
  auto read = each_day_text(
      store.db(), first, last,
      [&](const std::vector<std::string>& dates) -> Status {
        if (sink.need_days && dates.empty())
          return refused(l10n::fill("There is nothing to export on those days."));
        out.text() += dates.empty() ? "{\n  \"days\": []" : "{\n  \"days\": [";
        return {};
      },
      [&](ExportDay& day) -> Status {
        if (sink.day_file && valid_date(day.date) && has_text(day.body)) {
          if (auto ok = sink.day_file(day.date + ".md", day.body); !ok) return ok;
          ++files;
        }
        out.text() += written == 0 ? "\n    " : ",\n    ";
        out.text() += day.text;
        ++written;
        return out.maybe_flush();
      });
  if (!read) return read.error();
  if (written > 0) out.text() += "\n  ]";
  Json tail = std::move(*rest);
  tail["from"] = first;
  tail["to"] = last;
  for (auto& [key, value] : tail.items()) {
    out.text() += ",\n  ";
    put_nested(out.text(), Json(key), 1);
    out.text() += ": ";
    put_nested(out.text(), value, 1);
  }
  out.text() += "\n}";
  if (auto ok = out.flush(); !ok) return ok.error();
  return files;
}

// The text of "corvane.json" is written as export_stream writes it, the
// very bytes of export_all's value dumped two spaces a level (a page with
// bytes that are not UTF-8 gets replacement characters there and does not
// fail the export), without building that value first.
Result<std::vector<::export_::File>> Store::export_files(std::string_view first, std::string_view last) {
  std::vector<::export_::File> files;
  std::string json;
  ExportSink sink;
  sink.need_days = true;
  sink.whole = &json;
  sink.day_file = [&](const std::string& name, const std::string& body) -> Status {
    files.push_back({name, body});
    return {};
  };
  auto made = export_stream(*this, first, last, sink);
  if (!made) return made.error();
  files.push_back({"corvane.json", std::move(json)});
  return files;
}

Result<Json> Store::export_to(const std::filesystem::path& parent, std::string_view first, std::string_view last) {
  if (auto ok = checked_range(first, last); !ok) return ok.error();
  // Each day's file is written as its day is read, and "corvane.json"
  // piece by piece behind them, so that the export is never held whole.
  // The folder is made once the export is known to hold days.
  std::optional<::export_::Folder> folder;
  auto made = [&]() -> Status {
    if (folder) return {};
    auto opened = ::export_::Folder::open(parent, "Corvane export " + today());
    if (!opened) return opened.error();
    folder.emplace(std::move(*opened));
    return {};
  };
  ExportSink sink;
  sink.need_days = true;
  sink.day_file = [&](const std::string& name, const std::string& body) -> Status {
    if (auto ok = made(); !ok) return ok;
    return folder->write(name, body);
  };
  bool begun = false;
  sink.json = [&](std::string_view piece) -> Status {
    if (auto ok = made(); !ok) return ok;
    if (!begun) {
      if (auto ok = folder->begin("corvane.json"); !ok) return ok;
      begun = true;
    }
    return folder->append(piece);
  };
  auto files = export_stream(*this, first, last, sink);
  if (!files) return files.error();
  if (auto ok = made(); !ok) return ok.error();
  auto placed = folder->finish();
  if (!placed) return placed.error();
  Json answer = Json::object();
  answer["folder"] = placed->string();
  answer["days"] = *files;
  return answer;
}

}  // namespace store
