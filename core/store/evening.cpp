// The evening: a look back at the day and closing it, with its open tasks
// carried to tomorrow or left where they are. A closed day is remembered
// in `closed_day`, so the evening reminder and the offer stop for it.
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/civil.h"
#include "core/game.h"
#include "core/md/md.h"
#include "core/store/dates.h"
#include "core/store/evening.h"
#include "core/store/store.h"

namespace store {
namespace {

struct Moment {
  std::string today, tomorrow;
  int hour = 0;
};

Moment local(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) {
    return {store::today(), days_ago(-1), 0};
  }
  const std::int64_t serial = civil::days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const auto day = [](std::int64_t s) {
    return game::format_date(game::Date(std::chrono::days(s)));
  };
  return {day(serial), day(serial + 1), tm.tm_hour};
}

// The first open task of the page that no open task holds, at or after
// index `from`: moving it takes its subtasks with it.
std::optional<std::size_t> next_open(const std::vector<md::Task>& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].done) continue;
    bool held = false;
    for (std::size_t j = 0; j < i && !held; ++j)
      held = !lines[j].done && lines[j].item_start <= lines[i].item_start && lines[i].item_end <= lines[j].item_end;
    if (!held) return i;
  }
  return std::nullopt;
}

}  // namespace

namespace evening {

Result<bool> closed(Store& store, std::string_view date) {
  auto stored = store.setting("closed_day");
  if (!stored) return stored.error();
  return *stored && **stored == date;
}

}  // namespace evening

Result<EveningView> Store::evening(std::int64_t at) {
  const Moment m = local(at);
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
  for (md::Task& t : *tasks) (t.done ? view.done : view.open).push_back(t);
  const bool any = !tasks->empty();
  if (m.hour >= 17) {
    view.offer = !view.closed && any;
  } else {
    auto [on, time] = evening_reminder();
    auto t = resolve_time(time, m.today);
    view.offer = on && t && at >= *t && !view.closed && any;
  }
  auto g = game();
  if (!g) return g.error();
  view.leaves = g->today_leaves;
  return view;
}

Status Store::close_day(std::int64_t at) {
  const Moment m = local(at);
  auto shut = evening::closed(*this, m.today);
  if (!shut) return shut.error();
  if (*shut) return {};
  return set_setting("closed_day", m.today);
}

Result<Moved> Store::close_move(std::int64_t at) {
  const Moment m = local(at);
  return write([&]() -> Result<Moved> {
    Moved moved;
    std::size_t from = 0;
    for (;;) {
      auto stored = read_day(conn_, m.today);
      if (!stored) return stored.error();
      const auto lines = md::tasks(stored->body);
      auto i = next_open(lines, from);
      if (!i) break;
      // Each task moves or stays whole: a task that cannot be cut cleanly
      // must not leave its rows half moved while the others go on.
      if (auto s = conn_.exec("SAVEPOINT carry_one"); !s) return s.error();
      auto s = move_task(conn_, m.today, *i, lines[*i].text, m.tomorrow);
      if (s) {
        if (auto r = conn_.exec("RELEASE carry_one"); !r) return r.error();
        ++moved.moved;
        continue;  // the page closed up: look again from the same index
      }
      if (s.error().kind() != Error::Kind::Message) return s.error();
      if (auto r = conn_.exec("ROLLBACK TO carry_one; RELEASE carry_one"); !r) return r.error();
      ++moved.left;
      // Skip the block that stays, subtasks and all.
      std::size_t next = *i + 1;
      while (next < lines.size() && lines[next].item_start < lines[*i].item_end) ++next;
      from = next;
    }
    if (auto s = put_setting(conn_, "closed_day", m.today); !s) return s.error();
    return moved;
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
