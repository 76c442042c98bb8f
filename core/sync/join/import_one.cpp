// The first import of one day and of one task. A day is also where local
// task lines meet task lines that another device already put into the
// registers for the same date: a local task that clearly is the same as
// such a line takes the line's uid instead of being sent a second time.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/sync/state/capture_days.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/day_view.h"
#include "core/sync/join/import.h"
#include "core/sync/join/import_times.h"
#include "core/sync/state/order_keys.h"
#include "core/sync/state/records.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/task_fields.h"
#include "core/sync/state/times.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

// A task line of the registers that has no local row yet.
struct Candidate {
  std::string uid;
  std::string text;
  bool done = false;
};

// A live local task row of the day.
struct LocalRow {
  std::int64_t id = 0;
  std::string uid;
  std::string text;
  bool done = false;
};

store::Result<bool> task_exists(store::Connection& db, std::string_view uid) {
  auto found = db.query_int("SELECT EXISTS(SELECT 1 FROM task WHERE uid = ?1)", uid);
  if (!found) return found.error();
  return found->value_or(0) != 0;
}

store::Result<std::vector<Candidate>> candidates_of(store::Connection& db, std::string_view date) {
  LineCache cache(db);
  auto lines = day_lines(cache, date);
  if (!lines) return lines.error();
  const std::string text = joined(*lines);
  std::vector<Candidate> out;
  for (const md::Task& t : md::tasks(text)) {
    const std::size_t n = task_line_number(text, t);
    if (n >= lines->size() || !(*lines)[n].task) continue;
    auto exists = task_exists(db, (*lines)[n].uid);
    if (!exists) return exists.error();
    if (!*exists) out.push_back({(*lines)[n].uid, t.text, t.done});
  }
  return out;
}

store::Result<std::vector<LocalRow>> local_rows(store::Connection& db, std::string_view date) {
  auto q = db.prepare(
      "SELECT id, uid, text, done_at IS NOT NULL FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
  if (!q) return q.error();
  q->bind(1, date);
  std::vector<LocalRow> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    // A row without a uid has nothing to give up.
    if (q->is_null(1)) continue;
    out.push_back({q->int64(0), q->text(1), q->text(2), q->int64(3) != 0});
  }
  q->reset();
  return out;
}

// One pass of pairing local rows with candidates; `strict` also asks for
// the same done state.
store::Status pair_rows(store::Connection& db, const std::vector<LocalRow>& rows, std::vector<Candidate>& candidates,
                        bool strict, Progress& p) {
  for (const LocalRow& row : rows) {
    if (candidates.empty()) return {};
    if (std::find(p.adopted.begin(), p.adopted.end(), row.uid) != p.adopted.end()) continue;
    auto own = read_reg(db, "t", row.uid, "s");
    if (!own) return own.error();
    if (*own) continue;
    auto fit = candidates.end();
    for (auto c = candidates.begin(); c != candidates.end(); ++c) {
      if (c->text != row.text || (strict && c->done != row.done)) continue;
      auto differs = task_differs(db, row.uid, c->uid);
      if (!differs) return differs.error();
      if (!*differs) {
        fit = c;
        break;
      }
    }
    if (fit == candidates.end()) continue;
    const std::string to = fit->uid;
    candidates.erase(fit);
    if (auto s = db.run("UPDATE task SET uid = ?2 WHERE id = ?1", row.id, to); !s) return s;
    if (auto s = db.run("UPDATE OR REPLACE sync_early SET uid = ?2 WHERE uid = ?1", row.uid, to); !s) return s;
    p.adopted.push_back(row.uid);
    p.matched.insert(to);
  }
  return {};
}

std::int64_t saturating_ms(std::int64_t secs) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(secs, std::int64_t{1000}, &ms))
    return secs < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return ms;
}

// The task's line, as a task line's text register holds it.
std::string task_line(std::string_view text) { return "- [ ] " + std::string(text); }

}  // namespace

store::Result<std::int64_t> day_changed_secs(store::Connection& db, std::string_view date) {
  auto secs = db.query_int(
      "SELECT max(coalesce((SELECT CAST(strftime('%s', max(at)) AS INTEGER) FROM revision WHERE date = ?1), 1),\n"
      "    coalesce((SELECT max(max(added_at, coalesce(done_at, 0), coalesce(removed_at, 0))) FROM task WHERE date = "
      "?1), 1))",
      date);
  if (!secs) return secs.error();
  return secs->value_or(1);
}

std::int64_t day_stamp(std::int64_t secs, bool low, std::int64_t now_ms) {
  if (low) return 1;
  const std::int64_t top = std::max<std::int64_t>(now_ms, 2);
  return std::clamp<std::int64_t>(saturating_ms(secs), 2, top);
}

store::Status import_day(store::Connection& db, std::string_view date, bool low, Progress& progress) {
  auto w = writer(db);
  if (!w) return w.error();
  auto secs = day_changed_secs(db, date);
  if (!secs) return secs.error();
  const std::int64_t stamp = day_stamp(*secs, low, store::now_ms());

  // Pairing needs lines of the date in the registers; without any (the
  // usual case: nothing arrived from elsewhere yet) it would find nothing.
  auto homed = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_reg WHERE home = ?1 AND kind IN ('l', 't'))", date);
  if (!homed) return homed.error();
  if (homed->value_or(0)) {
    // The first view mirrors the stored text into task rows, so that the
    // rows below are the day's as it reads now.
    if (auto first = day_view(db, date, true); !first) return first.error();
    auto candidates = candidates_of(db, date);
    if (!candidates) return candidates.error();
    auto rows = local_rows(db, date);
    if (!rows) return rows.error();
    for (bool strict : {true, false})
      if (auto s = pair_rows(db, *rows, *candidates, strict, progress); !s) return s;
  }

  auto view = day_view(db, date, true);
  if (!view) return view.error();
  const std::unordered_set<std::string> keep(progress.matched.begin(), progress.matched.end());
  // From here on only registers are written: the day's task rows and
  // early stamps can be read once for every line.
  auto times = TaskTimes::of_day(db, date);
  if (!times) return times.error();
  const UseTaskTimes use(db, *times);
  if (auto touched = capture_days(*w, {*view}, true, stamp, keep); !touched) return touched.error();
  if (!low)
    if (auto s = import_gone_lines(*w, *view); !s) return s;

  auto rev = db.query_int("SELECT rev FROM day WHERE date = ?1", date);
  if (!rev) return rev.error();
  if (*rev) progress.revs[std::string(date)] = **rev;
  return {};
}

store::Status import_gone(const Writer& w, std::string_view uid, std::int64_t removed_at, std::int64_t floor,
                          bool low, std::int64_t now) {
  std::int64_t ms = 1;
  if (!low) {
    auto early = early_ms(w.db, uid, "gone");
    if (!early) return early.error();
    ms = std::max(floor, early->value_or(std::min(saturating_ms(removed_at), now)));
  }
  return status_of(set_reg(w, true, ms, "t", uid, "gone", true, json()));
}

store::Status import_task(store::Connection& db, std::string_view uid, std::optional<std::int64_t> removed_at,
                          bool low, std::int64_t now, std::set<std::string>& matched) {
  auto w = writer(db);
  if (!w) return w.error();
  if (matched.count(std::string(uid))) {
    if (removed_at) {
      auto handout = handout_date(db, uid);
      if (!handout) return handout.error();
      if (*handout) return import_gone(*w, uid, *removed_at, day_floor_ms((*handout)->date) + 1, low, now);
    }
    return fill_task_fields(*w, uid);
  }
  if (auto s = capture_task(*w, uid, true, low ? 1 : now); !s) return s;
  if (!removed_at) return {};
  if (auto s = import_gone(*w, uid, *removed_at, 1, low, now); !s) return s;
  if (low) return {};

  std::string date, text;
  {
    auto q = db.prepare("SELECT date, text FROM task WHERE uid = ?1");
    if (!q) return q.error();
    q->bind(1, uid);
    auto row = q->step();
    if (!row) return row.error();
    if (*row) {
      date = q->text(0);
      text = q->text(1);
    }
    q->reset();
  }
  if (date.empty()) return {};
  auto early_at = db.query_int("SELECT ms FROM sync_early WHERE uid = ?1 AND field = 'at'", uid);
  if (!early_at) return early_at.error();
  auto added = added_ms(db, uid);
  if (!added) return added.error();
  auto keys = keys_between("", std::nullopt, 1);
  if (!keys) return keys.error();
  if (!*keys || (*keys)->empty()) return {};
  const std::int64_t at_ms = std::clamp<std::int64_t>(early_at->value_or(*added), 1, now);
  if (auto r = set_reg(*w, true, at_ms, "t", uid, "at", json::array({date, "", (*keys)->front()}), json()); !r)
    return r.error();
  auto early_s = early_ms(db, uid, "s");
  if (!early_s) return early_s.error();
  const std::int64_t s_ms = std::clamp<std::int64_t>(early_s->value_or(*added), 1, now);
  return status_of(set_reg(*w, true, s_ms, "t", uid, "s", task_line(text), json()));
}

}  // namespace corvane::sync::state
