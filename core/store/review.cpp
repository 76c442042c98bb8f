// The review of earlier days: when the user comes back after a day or more,
// the open tasks of the most recent earlier day are offered for bringing to
// today in one step. It shows at most once a day (the setting
// review_shown). The steps that say which routines a date hands out, which
// tasks of a day count as open and how a day's open tasks move are shared
// with the close of the day.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/base/l10n.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace review {
namespace {

using store::Connection;
using store::Error;
using store::Result;
using store::Status;

// How far back the review looks.
constexpr std::int64_t kWindowDays = 7;

// The local date of the moment; today's when the moment cannot be written.
std::string local_date(std::int64_t at) {
  const std::string when = store::format_time(at);
  if (when.size() >= 10 && routine::read_date(when.substr(0, 10))) return when.substr(0, 10);
  return store::today();
}

// The review's today: `day` when the caller names the one the review was
// shown for (a dialog answered after midnight still moves to that day and
// answers that day's review), else the day of `at`; never a later day.
Result<std::string> review_day(std::int64_t at, std::string_view day) {
  std::string now = local_date(at);
  if (day.empty() || day == now) return now;
  if (auto s = store::valid_date(day); !s) return s.error();
  if (day > now) return Error::message(l10n::fill("That day has not begun yet."));
  return std::string(day);
}

// Whether the review was answered for `today` or a later day already: an
// earlier day's review answered late never takes a later answer back.
bool answered(const std::optional<std::string>& shown, std::string_view today) {
  return shown && store::valid_date(*shown) && *shown >= today;
}

bool open_left(const md::Task& task, const std::vector<std::pair<std::int64_t, std::int64_t>>& links,
               const std::vector<std::int64_t>& ids) {
  if (task.done) return false;
  for (const auto& [pos, routine] : links)
    if (pos == static_cast<std::int64_t>(task.index) && std::find(ids.begin(), ids.end(), routine) != ids.end())
      return false;
  return true;
}

}  // namespace

Result<std::vector<std::int64_t>> handed_out(store::Store& s, std::string_view date) {
  std::vector<std::int64_t> ids;
  const auto day = routine::read_date(date);
  if (!day) return Error::date(std::string(date));
  auto all = s.routines();
  if (!all) return all.error();
  for (const auto& r : *all) {
    if (r.paused || r.broken || r.rule.after) continue;
    if (!routine::falls_on(r.rule, *day)) continue;
    if (std::binary_search(r.skipped.begin(), r.skipped.end(), std::string(date))) continue;
    ids.push_back(r.id);
  }
  auto q = s.db().prepare("SELECT routine_id FROM routine_log WHERE date = ?1");
  if (!q) return q.error();
  q->bind(1, date);
  auto logged = q->int64s();
  if (!logged) return logged.error();
  ids.insert(ids.end(), logged->begin(), logged->end());
  return ids;
}

Result<std::vector<md::Task>> open_tasks(Connection& db, std::string_view date, const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::int64_t, std::int64_t>> links;
  {
    auto q = db.prepare("SELECT pos, routine_id FROM task WHERE date = ?1 AND removed_at IS NULL AND routine_id IS NOT NULL");
    if (!q) return q.error();
    q->bind(1, date);
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      links.emplace_back(q->int64(0), q->int64(1));
    }
  }
  auto stored = store::read_day(db, date);
  if (!stored) return stored.error();
  auto tasks = store::fill_tasks(db, date, md::tasks(stored->body));
  if (!tasks) return tasks.error();
  std::vector<md::Task> open;
  for (auto& t : *tasks)
    if (open_left(t, links, ids)) open.push_back(std::move(t));
  return open;
}

Result<std::optional<std::pair<std::string, std::vector<md::Task>>>> pending(store::Store& s, std::string_view today,
                                                                             const std::vector<std::int64_t>& ids) {
  using Answer = std::optional<std::pair<std::string, std::vector<md::Task>>>;
  auto shown = s.setting("review_shown");
  if (!shown) return shown.error();
  if (*shown == today) return Answer();
  const auto day = routine::read_date(today);
  if (!day) return Error::date(std::string(today));
  std::string begin = routine::format_date(routine::add_days(*day, -kWindowDays));
  if (*shown && routine::read_date(**shown) && **shown > begin && **shown < today) begin = **shown;
  std::vector<std::string> dates;
  {
    auto q = s.db().prepare("SELECT date FROM day WHERE open > 0 AND date >= ?1 AND date < ?2 ORDER BY date DESC");
    if (!q) return q.error();
    q->bind_all(begin, today);
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      dates.push_back(q->text(0));
    }
  }
  for (const auto& date : dates) {
    auto open = open_tasks(s.db(), date, ids);
    if (!open) return open.error();
    if (!open->empty()) return Answer(std::pair{date, std::move(*open)});
  }
  return Answer();
}

Result<std::pair<std::int64_t, std::int64_t>> move_open(Connection& db, std::string_view from, std::string_view to,
                                                         const std::vector<std::int64_t>& ids) {
  auto first = open_tasks(db, from, ids);
  if (!first) return first.error();
  const std::int64_t n = static_cast<std::int64_t>(first->size());
  std::vector<std::pair<std::size_t, std::string>> left;
  for (std::int64_t round = 0; round < n; ++round) {
    auto open = open_tasks(db, from, ids);
    if (!open) return open.error();
    const md::Task* next = nullptr;
    for (const auto& t : *open) {
      if (std::find(left.begin(), left.end(), std::pair{t.index, t.text}) == left.end()) {
        next = &t;
        break;
      }
    }
    if (!next) break;
    auto stored = store::read_day(db, from);
    if (!stored) return stored.error();
    if (!md::take(stored->body, next->index, next->text)) {
      left.emplace_back(next->index, next->text);
      continue;
    }
    if (auto s = store::move_task(db, from, next->index, next->text, to); !s) return s.error();
  }
  const auto stayed = static_cast<std::int64_t>(left.size());
  return std::pair{n - stayed, stayed};
}

}  // namespace review

namespace store {

namespace {

ReviewView nothing_to_review() { return ReviewView{false, "", {}}; }

}  // namespace

Result<ReviewView> Store::review(std::int64_t at, std::string_view shown_for) {
  auto acted = review::review_day(at, shown_for);
  if (!acted) return acted.error();
  const std::string& today = *acted;
  auto on = setting("review");
  if (!on) return on.error();
  if (*on == "off") return nothing_to_review();
  auto onboard = onboarding();
  if (!onboard) return onboard.error();
  if (*onboard) return nothing_to_review();
  auto ids = review::handed_out(*this, today);
  if (!ids) return ids.error();
  auto day = review::pending(*this, today, *ids);
  if (!day) return day.error();
  if (!*day) return nothing_to_review();
  ReviewView view;
  view.show = !(*day)->second.empty();
  view.date = std::move((*day)->first);
  view.tasks = std::move((*day)->second);
  return view;
}

Status Store::review_done(std::int64_t at, std::string_view shown_for) {
  auto acted = review::review_day(at, shown_for);
  if (!acted) return acted.error();
  const std::string& today = *acted;
  auto shown = setting("review_shown");
  if (!shown) return shown.error();
  if (review::answered(*shown, today)) return {};
  return set_setting("review_shown", today);
}

Result<Moved> Store::review_move(std::int64_t at, std::string_view shown_for) {
  auto acted = review::review_day(at, shown_for);
  if (!acted) return acted.error();
  const std::string& today = *acted;
  auto ids = review::handed_out(*this, today);
  if (!ids) return ids.error();
  auto day = review::pending(*this, today, *ids);
  if (!day) return day.error();
  return write([&]() -> Result<Moved> {
    Moved moved;
    if (*day) {
      auto m = review::move_open(conn_, (*day)->first, today, *ids);
      if (!m) return m.error();
      moved = Moved{m->first, m->second};
    }
    auto shown = setting("review_shown");
    if (!shown) return shown.error();
    if (!review::answered(*shown, today))
      if (auto s = put_setting(conn_, "review_shown", today); !s) return s.error();
    return moved;
  });
}

}  // namespace store
