// The evening: a look back at the day and closing it, with its open tasks
// carried to tomorrow or left where they are. A closed day is remembered
// in `closed_day`, so the evening reminder and the offer stop for it.
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/civil.h"
#include "core/base/l10n.h"
#include "core/rules/game.h"
#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/evening.h"
#include "core/store/store.h"

namespace store {
namespace {

struct Moment {
  std::string today, tomorrow;
  int hour = 0;
};

std::string day_of(std::int64_t serial) { return game::format_date(game::Date(std::chrono::days(serial))); }

Moment local(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) {
    return {store::today(), days_ago(-1), 0};
  }
  const std::int64_t serial = civil::days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return {day_of(serial), day_of(serial + 1), tm.tm_hour};
}

// The day the user acts on: `day` when the caller names the one it showed
// (a dialog opened before midnight and answered after it still closes the
// day it listed), else the day of `at`. A day not begun yet at `at` cannot
// be closed: its evening has not come.
Result<Moment> acted_on(std::int64_t at, std::string_view day) {
  Moment now = local(at);
  if (day.empty() || day == now.today) return now;
  if (auto s = valid_date(day); !s) return s.error();
  if (day > now.today) return Error::message(l10n::fill("That day has not begun yet."));
  const auto date = game::parse_date(day);
  if (!date) return Error::date(std::string(day));
  const std::int64_t serial = game::day_number(*date);
  // An earlier day's evening has passed whole: past its 17:00.
  return Moment{std::string(day), day_of(serial + 1), 24};
}

// Close the Day is offered for a day not closed yet that holds a task: from
// 17:00 on, or earlier from the evening reminder's time when it is on.
bool offer_at(Store& store, const Moment& m, std::int64_t at, bool closed, bool any) {
  if (closed || !any) return false;
  if (m.hour >= 17) return true;
  auto [on, time] = store.evening_reminder();
  if (!on) return false;
  auto t = resolve_time(time, m.today);
  return t && at >= *t;
}

// Whether the remembered closed day is `day` or one after it.
bool later_closed(const std::optional<std::string>& stored, std::string_view day) {
  return stored && valid_date(*stored) && *stored >= day;
}

}  // namespace

namespace evening {

Result<bool> closed(Store& store, std::string_view date) {
  auto stored = store.setting("closed_day");
  if (!stored) return stored.error();
  return *stored && **stored == date;
}

}  // namespace evening

Result<EveningView> Store::evening(std::int64_t at, std::string_view day) {
  auto acted = acted_on(at, day);
  if (!acted) return acted.error();
  const Moment& m = *acted;
  auto stored = read_day(conn_, m.today);
  if (!stored) return stored.error();
  auto tasks = fill_tasks(conn_, m.today, md::tasks(stored->body));
  if (!tasks) return tasks.error();
  auto shut = evening::closed(*this, m.today);
  if (!shut) return shut.error();
  EveningView view;
  view.closed = *shut;
  view.date = m.today;
  view.tomorrow = m.tomorrow;
  for (md::Task& t : *tasks)
    if (t.done) view.done.push_back(t);
  // A routine task that tomorrow's hand-out brings anyway stays on its day:
  // carried, it would stand beside tomorrow's own and take today's miss
  // out of the review.
  auto ids = review::handed_out(*this, m.tomorrow);
  if (!ids) return ids.error();
  auto open = review::open_tasks(conn_, m.today, *ids);
  if (!open) return open.error();
  view.open = std::move(*open);
  view.offer = offer_at(*this, m, at, view.closed, !tasks->empty());
  auto g = game();
  if (!g) return g.error();
  view.leaves = g->today_leaves;
  return view;
}

// The header's button needs only the offer: the day's tasks are counted
// from its page, and nothing of the game or the carry-over is read.
Result<bool> Store::evening_offer(std::int64_t at) {
  const Moment m = local(at);
  auto shut = evening::closed(*this, m.today);
  if (!shut) return shut.error();
  if (*shut) return false;
  auto stored = read_day(conn_, m.today);
  if (!stored) return stored.error();
  return offer_at(*this, m, at, false, !md::tasks(stored->body).empty());
}

// Only the latest closed day is remembered, so closing an earlier one
// (yesterday's dialog answered late) never reopens a later day.
Status Store::close_day(std::int64_t at, std::string_view day) {
  auto acted = acted_on(at, day);
  if (!acted) return acted.error();
  auto stored = setting("closed_day");
  if (!stored) return stored.error();
  if (later_closed(*stored, acted->today)) return {};
  return set_setting("closed_day", acted->today);
}

Result<Moved> Store::close_move(std::int64_t at, std::string_view day) {
  auto acted = acted_on(at, day);
  if (!acted) return acted.error();
  const Moment& m = *acted;
  auto ids = review::handed_out(*this, m.tomorrow);
  if (!ids) return ids.error();
  return write([&]() -> Result<Moved> {
    auto carried = review::move_open(conn_, m.today, m.tomorrow, *ids);
    if (!carried) return carried.error();
    auto stored = setting("closed_day");
    if (!stored) return stored.error();
    if (!later_closed(*stored, m.today))
      if (auto s = put_setting(conn_, "closed_day", m.today); !s) return s.error();
    return Moved{carried->first, carried->second};
  });
}

nlohmann::ordered_json to_json(const EveningView& v) {
  nlohmann::ordered_json done = nlohmann::ordered_json::array(), open = nlohmann::ordered_json::array();
  for (const auto& t : v.done) done.push_back(t);
  for (const auto& t : v.open) open.push_back(t);
  return {{"offer", v.offer}, {"closed", v.closed}, {"date", v.date}, {"tomorrow", v.tomorrow},
          {"done", done},     {"open", open},       {"leaves", v.leaves}};
}

}  // namespace store
