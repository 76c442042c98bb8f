/*
 * Turns the core's JSON answer for today into task entities and carries a chosen task back to the
 * core. The path runs from load_open_today through decode_open_today to open_tasks; matching and
 * resolve then narrow that list by typed text or by saved identifiers, and finish_task sends one
 * entity back. Decoding is all or nothing, so one malformed task rejects the whole answer.
 */
#include "ext/tasks.h"

#include <memory>

#include "core/ffi/ffi.h"
#include "core/base/l10n.h"
#include "core/rules/labels.h"
#include "core/sync/state/json.h"

namespace ext {
namespace {

using nlohmann::json;
using corvane::sync::state::json_int;

std::optional<OpenToday::Task> read_task(const json& t) {
  if (!t.is_object()) return std::nullopt;
  auto index = t.find("index"), text = t.find("text"), done = t.find("done");
  if (index == t.end() || text == t.end() || done == t.end()) return std::nullopt;
  auto i = json_int(*index);
  if (!i || !text->is_string() || !done->is_boolean()) return std::nullopt;
  return OpenToday::Task{*i, text->get<std::string>(), done->get<bool>()};
}

}  // namespace

std::string TaskEntity::id() const { return std::to_string(index) + "\t" + text; }

std::optional<OpenToday> decode_open_today(std::string_view text) {
  // The length is checked before the parser does any work. The limit is 67,108,864 bytes, and a
  // text of exactly that size still passes.
  if (text.size() > (64u << 20)) return std::nullopt;
  auto o = corvane::sync::state::parse_json(text, 16);
  if (!o || !o->is_object()) return std::nullopt;
  OpenToday today;
  auto date = o->find("date"), tasks = o->find("tasks");
  if (date == o->end() || !date->is_string() || tasks == o->end() || !tasks->is_array()) return std::nullopt;
  today.date = date->get<std::string>();
  for (const json& t : *tasks) {
    auto task = read_task(t);
    if (!task) return std::nullopt;
    today.tasks.push_back(std::move(*task));
  }
  // An absent focus is accepted just like a null one. Once an object is there, its id must be
  // present and readable, or the whole answer is refused.
  if (auto focus = o->find("focus"); focus != o->end() && !focus->is_null()) {
    if (!focus->is_object()) return std::nullopt;
    auto id = focus->find("id");
    if (id == focus->end()) return std::nullopt;
    auto n = json_int(*id);
    if (!n) return std::nullopt;
    today.focus = *n;
  }
  return today;
}

std::optional<OpenToday> load_open_today(const Db& db) {
  if (!db) return std::nullopt;
  // The pointer owns the core's string and hands it to corvane_free on each way out. Decoding
  // copies the strings it keeps, so the result outlives this buffer.
  std::unique_ptr<char, decltype(&corvane_free)> text(corvane_today(db->c_str()), &corvane_free);
  if (!text) return std::nullopt;
  return decode_open_today(text.get());
}

std::vector<TaskEntity> open_tasks(const std::optional<OpenToday>& today) {
  std::vector<TaskEntity> out;
  if (!today) return out;
  for (const auto& t : today->tasks)
    if (!t.done) out.push_back(TaskEntity{today->date, t.index, t.text});
  return out;
}

std::vector<TaskEntity> matching(const std::vector<TaskEntity>& open, std::string_view query) {
  // A query that lowers to an empty string matches each open task, because find then returns 0.
  const std::string want = labels::lower(query);
  std::vector<TaskEntity> out;
  for (const auto& t : open)
    if (labels::lower(t.text).find(want) != std::string::npos) out.push_back(t);
  return out;
}

std::vector<TaskEntity> resolve(const std::vector<TaskEntity>& open, const std::vector<std::string>& ids) {
  std::vector<TaskEntity> out;
  for (const std::string& id : ids) {
    const TaskEntity* found = nullptr;
    // The exact identifier is tried first so that two tasks with the same text stay apart while
    // their indexes hold. If "2\tCall" was saved and the task now sits at index 3, this pass
    // misses and the text "Call" finds it below.
    for (const auto& t : open)
      if (t.id() == id) {
        found = &t;
        break;
      }
    if (!found) {
      // Only the index can go stale; the text after the first tab (empty
      // too) is what finds the task again.
      const auto tab = id.find('\t');
      const std::string text = tab == std::string::npos ? id : id.substr(tab + 1);
      for (const auto& t : open)
        if (t.text == text) {
          found = &t;
          break;
        }
    }
    // An identifier that is not found leaves no gap, so positions in the result need not line up
    // with ids. An identifier given twice yields its task twice.
    if (found) out.push_back(*found);
  }
  return out;
}

Said finish_task(const Db& db, const TaskEntity& task) {
  // Date and text travel with the index. Only a result of 1 counts as done; a missing database
  // path, a negative index or another result ends in the same refusal.
  if (db && task.index >= 0 &&
      corvane_set_done(db->c_str(), task.date.c_str(), task.index, task.text.c_str(), true) == 1)
    return l10n::fill("Done: “{task}”.", {{"task", task.text}});
  return outside::Failure{l10n::fill("That task changed. Open Corvane to see the latest.")};
}

}  // namespace ext
