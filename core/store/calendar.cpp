// The calendar: a range of days with each day's tasks, the routine tasks
// still to come on future days (they are handed out only on the day
// itself, so the routines are asked which of them will fall there), and
// how many removed tasks of the day are still open. Read only.
#include <string>
#include <utility>
#include <vector>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace store {
namespace {

// The longest range, in days after `from`.
constexpr std::int64_t kLongestRange = 62;

// Asks one routine about the days of a range in ascending order, so that
// counting its earlier days (a limit of times) walks the calendar once per
// routine rather than once per day.
class Asking {
 public:
  explicit Asking(const Routine& r) : routine_(&r), tally_(r.rule) {}

  // occurs_on for the next day of the range.
  Result<bool> occurs(Connection& db, const routine::Date& day, const std::string& text) {
    const Routine& r = *routine_;
    if (r.paused || r.broken) return false;
    if (r.rule.after ? r.next != text : !tally_.falls_on(day)) return false;
    auto log = handed_out(db, r.id, text);
    if (!log) return log.error();
    return !log->has_value();
  }

 private:
  const Routine* routine_;
  routine::Tally tally_;
};

Result<std::int64_t> fallen_on(Connection& db, std::string_view date) {
  auto n = db.query_int(
      "SELECT count(*) FROM task WHERE date = ?1 AND dropped_at IS NOT NULL AND dropped_by IS NULL AND done_at IS "
      "NULL AND purged_at IS NULL",
      date);
  if (!n) return n.error();
  return n->value_or(0);
}

bool has_task_text(const std::vector<md::Task>& tasks, const std::string& text) {
  for (const auto& t : tasks)
    if (t.text == text) return true;
  return false;
}

Result<CalendarDay> cell(Connection& db, const routine::Date& day, bool future, std::vector<Routine>& routines,
                         std::vector<Asking>& asking) {
  CalendarDay c;
  c.date = routine::format_date(day);
  auto stored = read_day(db, c.date);
  if (!stored) return stored.error();
  auto tasks = fill_tasks(db, c.date, md::tasks(stored->body));
  if (!tasks) return tasks.error();
  c.tasks = std::move(*tasks);
  if (future) {
    for (std::size_t i = 0; i < routines.size(); ++i) {
      const Routine& r = routines[i];
      if (has_task_text(c.tasks, r.text)) continue;
      auto occurs = asking[i].occurs(db, day, c.date);
      if (!occurs) return occurs.error();
      if (*occurs) c.upcoming.push_back(Upcoming{r.text, r.remind ? remind_minutes(*r.remind) : std::nullopt, r.minutes});
    }
  }
  auto fallen = fallen_on(db, c.date);
  if (!fallen) return fallen.error();
  c.fallen = *fallen;
  return c;
}

}  // namespace

Result<std::vector<CalendarDay>> Store::calendar(std::string_view from, std::string_view to) {
  if (auto ok = valid_date(from); !ok) return ok.error();
  if (auto ok = valid_date(to); !ok) return ok.error();
  const routine::Date first = *routine::read_date(from), last = *routine::read_date(to);
  if (civil::serial(last) - civil::serial(first) > kLongestRange)
    return Error::message(l10n::fill("Choose a range of at most 62 days."));
  const std::string today_text = today();
  std::vector<Routine> listed;
  if (today_text < to) {
    auto all = routines();
    if (!all) return all.error();
    listed = std::move(*all);
  }
  std::vector<CalendarDay> out;
  if (last < first) return out;
  std::vector<Asking> asking;
  asking.reserve(listed.size());
  for (const auto& r : listed) asking.emplace_back(r);

  const bool own = !conn_.in_transaction();
  if (own)
    if (auto begun = conn_.begin_deferred(); !begun) return begun.error();
  for (routine::Date day = first; day <= last; day = routine::add_days(day, 1)) {
    const bool future = routine::format_date(day) > today_text;
    auto c = cell(conn_, day, future, listed, asking);
    if (!c) {
      if (own) conn_.rollback_quietly();
      return c.error();
    }
    if (!c->tasks.empty() || c->fallen > 0 || !c->upcoming.empty()) out.push_back(std::move(*c));
  }
  if (own) conn_.rollback_quietly();
  return out;
}

Result<std::vector<std::string>> Store::upcoming(std::string_view date) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  std::vector<std::string> texts;
  if (date <= std::string_view(today())) return texts;
  auto all = routines();
  if (!all) return all.error();
  const routine::Date day = *routine::read_date(date);
  for (const auto& r : *all) {
    auto occurs = occurs_on(conn_, r, day);
    if (!occurs) return occurs.error();
    if (*occurs) texts.push_back(r.text);
  }
  return texts;
}

}  // namespace store
