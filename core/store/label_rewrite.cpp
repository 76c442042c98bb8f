// Rewriting label words in the pages: deleting a label from every task
// line, renaming it everywhere, and adding or taking off a label on one
// task. Only label words inside a task's own text are touched, never those
// in notes, headings, code or links; every change is proven on the page
// (same tasks, same states and nesting, no other task's text changed)
// before it is kept.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/l10n.h"
#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/labels_days.h"
#include "core/store/store.h"

namespace labels {
namespace {

// A byte range of the page and what replaces it.
struct Edit {
  Range range;
  std::string with;
};

// The task's own text: from just past its checkbox to the end of its text;
// empty when the text ends earlier.
Range text_range(const md::Task& task) {
  const std::size_t from = task.marker_at + 3;
  return {from, std::max(from, task.text_end)};
}

std::vector<Edit> edits_for(std::string_view page, const md::Task& task, const std::vector<Spot>& spots,
                            const Rewrite& kind) {
  const Range bounds = text_range(task);
  std::vector<const Spot*> inside;
  for (const auto& s : spots)
    if (s.start >= bounds.start && s.end <= bounds.end) inside.push_back(&s);
  auto of = [&](const std::string& key) {
    std::vector<const Spot*> out;
    for (const Spot* s : inside)
      if (lower(s->name) == key) out.push_back(s);
    return out;
  };
  auto removals = [&](const std::string& key) {
    std::vector<Edit> out;
    for (const Spot* s : of(key)) out.push_back({removal_range(page, bounds, *s), ""});
    return out;
  };
  switch (kind.kind) {
    case Rewrite::Kind::Delete:
      return removals(kind.name);
    case Rewrite::Kind::Rename: {
      if (kind.new_name != kind.name && !of(kind.new_name).empty()) return removals(kind.name);
      std::vector<Edit> out;
      for (const Spot* s : of(kind.name)) out.push_back({{s->start, s->end}, "#" + kind.spelling});
      return out;
    }
    case Rewrite::Kind::Tag: {
      if (!kind.on) return removals(kind.name);
      if (!of(kind.name).empty()) return {};
      const std::size_t end = md::text::trim_back(page, bounds.start, std::min(bounds.end, page.size()));
      return {{{end, end}, " #" + kind.spelling}};
    }
  }
  return {};
}

// The page with the edits made, the last first so that every offset taken
// from the page as read stays valid. Removals that overlap (a label
// repeated with one blank between) take out their union.
std::string applied(std::string page, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.range.start > b.range.start; });
  std::optional<std::size_t> floor;  // start of the last edit made
  for (auto& e : edits) {
    std::size_t end = e.range.end;
    if (floor && end > *floor) end = *floor;
    if (e.range.start > page.size() || end < e.range.start) continue;
    page.replace(e.range.start, end - e.range.start, e.with);
    floor = e.range.start;
  }
  return page;
}

// Whether the new page keeps every task (state, nesting, and the text of
// every task not in `changed`) and gives each changed task a text.
bool proven(const std::vector<md::Task>& before, const std::vector<md::Task>& after,
            const std::vector<bool>& changed) {
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].done != after[i].done || before[i].depth != after[i].depth) return false;
    if (changed[i] ? after[i].text.empty() : before[i].text != after[i].text) return false;
  }
  return true;
}

store::Error would_change_others() {
  return store::Error::message(l10n::fill("That label would change other lines of the note. Change it in Edit."));
}

// The page being rewritten, with its tasks as they stand and the number of
// its headings, which no kept change alters.
struct Current {
  std::string page;
  std::vector<md::Task> tasks;
  std::size_t headings = 0;
};

// Tries one candidate page; keeps it when it is proven and no heading came
// or went.
bool try_page(Current& current, std::string candidate, const std::vector<bool>& changed) {
  md::Counted read = md::scan_counted(candidate);
  if (!proven(current.tasks, read.scan.tasks, changed)) return false;
  if (read.headings != current.headings) return false;
  current.page = std::move(candidate);
  current.tasks = std::move(read.scan.tasks);
  return true;
}

// Every task's edits made at once, when that is proven; the common case of
// a rename or delete across many days costs one extra reading of the page.
bool all_at_once(Current& current, const std::vector<std::vector<Edit>>& per_task, std::vector<std::size_t>& done) {
  std::vector<Edit> all;
  std::vector<bool> changed(per_task.size(), false);
  for (std::size_t i = 0; i < per_task.size(); ++i) {
    changed[i] = !per_task[i].empty();
    all.insert(all.end(), per_task[i].begin(), per_task[i].end());
  }
  if (all.empty()) return true;
  if (!try_page(current, applied(current.page, std::move(all)), changed)) return false;
  for (std::size_t i = per_task.size(); i-- > 0;)
    if (changed[i]) done.push_back(i);
  return true;
}

}  // namespace

store::Result<std::vector<std::size_t>> rewrite(store::Store& store, std::string_view date,
                                                std::optional<std::size_t> only, const Rewrite& kind) {
  store::Connection& db = store.db();
  auto stored = store::read_day(db, date);
  if (!stored) return stored.error();
  // The headings come from the same reading: a kept change may not alter
  // their number.
  md::Counted read = md::scan_counted(stored->body);
  md::Scan& scan = read.scan;
  if (auto s = store::mirror_tasks(db, date, scan.tasks, store::now()); !s) return s.error();
  Current current{stored->body, std::move(scan.tasks), read.headings};
  const std::vector<Spot> spots = std::move(scan.spots);
  std::vector<std::vector<Edit>> per_task(current.tasks.size());
  for (std::size_t i = 0; i < current.tasks.size(); ++i)
    if (!only || *only == i) per_task[i] = edits_for(stored->body, current.tasks[i], spots, kind);
  std::vector<std::size_t> done;
  if (std::all_of(per_task.begin(), per_task.end(), [](const auto& e) { return e.empty(); })) {
    if (auto s = store::write_day(db, date, *stored, current.page, false); !s) return s.error();
    return done;
  }
  if (only || !all_at_once(current, per_task, done)) {
    // Task by task, the last first, so that the offsets of the page as
    // read stay valid for the tasks before; a task that cannot be proven
    // keeps its label.
    for (std::size_t i = per_task.size(); i-- > 0;) {
      if (per_task[i].empty()) continue;
      std::vector<bool> changed(current.tasks.size(), false);
      changed[i] = true;
      if (try_page(current, applied(current.page, per_task[i]), changed)) {
        done.push_back(i);
      } else if (only) {
        return would_change_others();
      }
    }
  }
  for (std::size_t i : done) {
    auto s = db.run("UPDATE task SET text = ?3 WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                    static_cast<std::int64_t>(i), current.tasks[i].text);
    if (!s) return s.error();
  }
  if (current.page != stored->body &&
      current.page.size() > std::max(store::kDayLimit, stored->body.size()))
    return store::day_too_long();
  // current.tasks are the task lines of current.page, read when it was
  // proven (or as stored, when nothing changed).
  if (auto s = store::write_read_day(db, date, *stored, current.page, std::move(current.tasks)); !s)
    return s.error();
  return done;
}

}  // namespace labels

namespace store {
namespace {

// Runs the rewrite on every day whose page mentions the label, one write
// per day; the first failure ends the run, days done before stay done.
Status rewrite_days(Store& store, std::string_view label, const ::labels::Rewrite& kind) {
  auto dates = ::labels::days_with_labels(store, label);
  if (!dates) return dates.error();
  for (const auto& date : *dates) {
    auto s = store.write([&]() -> Status {
      auto changed = ::labels::rewrite(store, date, std::nullopt, kind);
      if (!changed) return changed.error();
      return {};
    });
    if (!s) return s;
  }
  return {};
}

}  // namespace

Result<std::vector<::labels::Label>> Store::delete_label(std::string_view name, bool strip) {
  auto checked = ::labels::check(name);
  if (!checked) return checked.error();
  const std::string key = ::labels::lower(*checked);
  if (strip) {
    ::labels::Rewrite kind;
    kind.kind = ::labels::Rewrite::Kind::Delete;
    kind.name = key;
    if (auto s = rewrite_days(*this, *checked, kind); !s) return s.error();
  }
  auto written = write([&]() -> Status {
    auto list = ::labels::load_list(*this);
    if (!list) return list.error();
    std::erase_if(*list, [&](const ::labels::Kept& k) { return ::labels::lower(k.name) == key; });
    return ::labels::save_list(*this, *list);
  });
  if (!written) return written.error();
  return labels();
}

Result<std::vector<::labels::Label>> Store::rename_label(std::string_view from, std::string_view to) {
  auto old_name = ::labels::check(from);
  if (!old_name) return old_name.error();
  auto new_name = ::labels::check(to);
  if (!new_name) return new_name.error();
  if (*old_name == *new_name) return labels();
  ::labels::Rewrite kind;
  kind.kind = ::labels::Rewrite::Kind::Rename;
  kind.name = ::labels::lower(*old_name);
  kind.new_name = ::labels::lower(*new_name);
  kind.spelling = *new_name;
  if (auto s = rewrite_days(*this, *old_name, kind); !s) return s.error();
  auto written = write([&]() -> Status {
    auto list = ::labels::load_list(*this);
    if (!list) return list.error();
    auto named = [](const std::string& key) {
      return [&key](const ::labels::Kept& k) { return ::labels::lower(k.name) == key; };
    };
    auto old_entry = std::find_if(list->begin(), list->end(), named(kind.name));
    const bool merges =
        kind.new_name != kind.name && std::any_of(list->begin(), list->end(), named(kind.new_name));
    if (merges) {
      if (old_entry != list->end()) list->erase(old_entry);
    } else if (old_entry != list->end()) {
      old_entry->name = *new_name;
    } else {
      return {};
    }
    return ::labels::save_list(*this, *list);
  });
  if (!written) return written.error();
  return labels();
}

Result<Day> Store::tag(std::string_view date, std::size_t index, std::string_view text, std::string_view label,
                       bool on) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto checked = ::labels::check(label);
  if (!checked) return checked.error();
  auto list = ::labels::load_list(*this);
  if (!list) return list.error();
  ::labels::Rewrite kind;
  kind.kind = ::labels::Rewrite::Kind::Tag;
  kind.name = ::labels::lower(*checked);
  kind.spelling = *checked;
  kind.on = on;
  for (const auto& k : *list)
    if (::labels::lower(k.name) == kind.name) {
      kind.spelling = k.name;
      break;
    }
  auto found = write([&]() -> Result<std::size_t> {
    auto stored = read_day(conn_, date);
    if (!stored) return stored.error();
    auto k = md::locate(md::tasks(stored->body), index, text, md::Want::Any);
    if (!k) return Error::no_task(std::string(text));
    auto changed = ::labels::rewrite(*this, date, *k, kind);
    if (!changed) return changed.error();
    return *k;
  });
  if (!found) return found.error();
  auto view = day(date);
  if (!view) return view.error();
  view->touched = *found;
  return view;
}

}  // namespace store
