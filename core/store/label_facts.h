// The label facts the store remembers beside the pages, so the label list
// need not read ten years of pages for every answer: each day's labels
// with their open and all task counts, and the whole list's totals.
//
// Triggers on the day table forget a day's facts (and the totals) on every
// insert, change or removal of its row, whoever writes it: this build's day
// writer, a sync take-in, another program or an older build. The day writer
// stores the facts of the page it writes at once; any other day is read
// again the next time the list is asked for. None of this is part of the
// schema's version: a file without it gets it at its next open, and a
// connection that cannot read it counts from the pages instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/fact_hold.h"
#include "core/base/error.h"

namespace md {
struct Task;
}

namespace store {

// One label over the pages: its lower-cased name, its first spelling and
// how many open and all tasks carry it; in the totals also the first day
// it is written on, whose spelling it has.
struct LabelTotal {
  std::string key;
  std::string name;
  std::int64_t open = 0;
  std::int64_t total = 0;
  std::string first;
  friend bool operator==(const LabelTotal&, const LabelTotal&) = default;
};

// What the day writer reads before it writes a day: the day's remembered
// facts and the totals, when both are known.
struct LabelsBefore {
  bool known = false;
  std::vector<LabelTotal> day;
  std::vector<LabelTotal> totals;
};

// Makes the remembered facts' tables and triggers when any of them is
// missing, every day's facts still to be read. Run at every open.
Status ensure_label_facts(Connection& db);

// What ensure_label_facts looks for, for the one check of every family at open.
Made label_facts_made();

// Takes the remembered facts away altogether (tables and triggers), so the
// next ensure_label_facts makes them afresh.
Status drop_label_facts(Connection& db);

// The day's facts and the totals as they stand before the day writer
// writes `date`; not known when either is not remembered. Runs inside the
// day writer's transaction.
LabelsBefore labels_before(Connection& db, std::string_view date);

// Stores the facts of the page just written for `date`, whose tasks are
// `tasks`, and the totals brought up to date from `before` when they can
// be without reading other days; runs inside the day writer's transaction.
Status remember_day_labels(Connection& db, std::string_view date, const std::vector<md::Task>& tasks,
                           const LabelsBefore& before);

// The totals after one day's labels went from `old_day` to `new_day`;
// none when that cannot be told without reading other days (the day was
// the first to carry a label it no longer carries).
std::optional<std::vector<LabelTotal>> changed_totals(std::vector<LabelTotal> totals, std::string_view date,
                                                      const std::vector<LabelTotal>& old_day,
                                                      const std::vector<LabelTotal>& new_day);

// The labels of the tasks of one page, in order of first appearance, each
// under its first spelling.
std::vector<LabelTotal> day_labels(const std::vector<md::Task>& tasks);

// Every label written in a task of any page, in order of first appearance
// by date, each under its first spelling: from the remembered totals, or
// from the remembered facts of each day (a day whose facts were forgotten
// is read from its page), then remembered again when the file may be
// written at once. Fails when the facts cannot be read at all.
Result<std::vector<LabelTotal>> label_totals(Connection& db);

}  // namespace store
