// The content of an export of days: one JSON value with everything about
// the days of a range (texts, tasks with their stored fields and tracked
// time, removed tasks), the label list, the routines and the focus
// sessions, and the files made of it. Writing the folder is export_'s.
// Objects are nlohmann::json, whose keys come out in byte order.
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/export.h"
#include "core/l10n.h"
#include "core/md/md.h"
#include "core/store/dates.h"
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

Result<Json> task_objects(Connection& db, std::string_view date, const std::string& body) {
  auto tasks = fill_tasks(db, date, md::tasks(body));
  if (!tasks) return tasks.error();
  Json out = Json::array();
  for (const md::Task& t : *tasks) {
    Json j = t;
    if (!t.note_html) j["note_html"] = "";
    auto id = db.query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                           static_cast<std::int64_t>(t.index));
    if (!id) return id.error();
    j["id"] = *id ? Json(**id) : Json(nullptr);
    auto times = stretches(db, *id);
    if (!times) return times.error();
    j["stretches"] = std::move(*times);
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

Result<Json> focus_objects(Connection& db, std::string_view first, std::string_view last) {
  auto q = db.prepare("SELECT id, text, started, ends, given_up FROM focus ORDER BY started, id");
  if (!q) return q.error();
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

Result<Json> Store::export_(std::string_view first, std::string_view last) {
  if (auto ok = valid_date(first); !ok) return ok.error();
  if (auto ok = valid_date(last); !ok) return ok.error();
  if (first > last) return refused(l10n::fill("The first day must not be after the last."));
  if (auto s = conn_.begin_deferred(); !s) return s.error();
  ReadScope scope{conn_};
  auto dates = export_dates(conn_, first, last);
  if (!dates) return dates.error();
  Json days = Json::array();
  for (const std::string& date : *dates) {
    auto stored = read_day(conn_, date);
    if (!stored) return stored.error();
    auto tasks = task_objects(conn_, date, stored->body);
    if (!tasks) return tasks.error();
    auto removed = removed_objects(conn_, date);
    if (!removed) return removed.error();
    days.push_back({{"body", stored->body},
                    {"date", date},
                    {"removed", std::move(*removed)},
                    {"rev", stored->rev},
                    {"tasks", std::move(*tasks)}});
  }
  return Json{{"days", std::move(days)}, {"from", first}, {"to", last}};
}

Result<Json> Store::export_all(std::string_view first, std::string_view last) {
  auto out = export_(first, last);
  if (!out) return out.error();
  auto list = labels();
  if (!list) return refused(l10n::fill("The label list can't be read: {e}", {{"e", list.error().text()}}));
  Json labels = Json::array();
  for (const auto& l : *list) labels.push_back({{"color", l.color}, {"name", l.name}});
  (*out)["labels"] = std::move(labels);
  auto routines = this->routines();
  if (!routines) return routines.error();
  Json listed = Json::array();
  for (const auto& r : *routines) listed.push_back(r);
  (*out)["routines"] = std::move(listed);
  auto focus = focus_objects(conn_, first, last);
  if (!focus) return focus.error();
  (*out)["focus"] = std::move(*focus);
  return out;
}

Result<std::vector<::export_::File>> Store::export_files(std::string_view first, std::string_view last) {
  auto all = export_all(first, last);
  if (!all) return all.error();
  const Json& days = (*all)["days"];
  if (!days.is_array() || days.empty()) return refused(l10n::fill("There is nothing to export on those days."));
  std::vector<::export_::File> files;
  for (const Json& day : days) {
    const Json& date = day["date"];
    const Json& body = day["body"];
    if (!date.is_string() || !valid_date(date.get<std::string>()) || !body.is_string()) continue;
    const std::string& text = body.get_ref<const std::string&>();
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    files.push_back({date.get<std::string>() + ".md", text});
  }
  // A page with bytes that are not UTF-8 must not fail the whole export.
  files.push_back({"corvane.json", all->dump(2, ' ', false, Json::error_handler_t::replace)});
  return files;
}

Result<Json> Store::export_to(const std::filesystem::path& parent, std::string_view first, std::string_view last) {
  auto files = export_files(first, last);
  if (!files) return files.error();
  auto folder = ::export_::write_folder(parent, "Corvane export " + today(), *files);
  if (!folder) return folder.error();
  Json answer = Json::object();
  answer["folder"] = folder->string();
  // The last file is corvane.json, not a day.
  answer["days"] = files->size() - 1;
  return answer;
}

}  // namespace store
