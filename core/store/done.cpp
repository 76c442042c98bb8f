// Ticking and unticking a task, and planning it: a start time and a length
// on its own day or another one. A tick changes the checkbox in the page
// and the row's done_at together; a plan carries along a reminder that was
// tied to the old start and leaves any other reminder alone.
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/md/md_edit.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace store {
namespace {

constexpr std::int64_t kLastStart = 1439;
constexpr std::int64_t kDayMinutes = 1440;
constexpr std::int64_t kShortestPlan = 5;

Status check_planned(const std::optional<Planned>& planned) {
  if (!planned) return {};
  const auto [start, minutes] = *planned;
  if (start < 0 || start > kLastStart || minutes < kShortestPlan || minutes > kDayMinutes - start)
    return Error::message(
        l10n::fill("A planned time must start and end on the same day and last at least 5 minutes."));
  return {};
}

// Ticks the page and gives the row its new state first, so that the
// writer's mirror pairs the ticked line (which may have moved to the end of
// its list) with its own row and keeps this exact done_at.
Status tick(Connection& db, std::string_view date, std::size_t index, std::string_view text, bool done) {
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  auto page = md::set_done(stored->body, index, text, done);
  if (!page) return Error::no_task(std::string(text));
  if (*page == stored->body) return write_day(db, date, *stored, *page, false);
  const auto lines = md::tasks(stored->body);
  if (auto k = md::locate(lines, index, text, done ? md::Want::Open : md::Want::Done)) {
    std::optional<std::int64_t> at;
    if (done) at = now();
    auto set = db.run("UPDATE task SET done_at = ?3 WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                      static_cast<std::int64_t>(*k), at);
    if (!set) return set;
  }
  return write_day_checked(db, date, *stored, *page);
}

// The reminder of a task tied to its start once the start is `planned` on
// `day`: the new start there when it is still ahead, else none.
Result<std::optional<std::int64_t>> follow_start(const std::optional<Planned>& planned, std::string_view day) {
  if (!planned) return std::optional<std::int64_t>();
  auto at = resolve_time(format_minute(planned->first), day);
  if (!at) return at.error();
  if (*at <= now()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(*at);
}

}  // namespace

bool remind_at_start(const md::Task& task, std::string_view date) {
  if (!task.remind_at || !task.start) return false;
  auto at = resolve_time(format_minute(*task.start), date);
  return at && *at == *task.remind_at;
}

Result<Day> Store::set_done(std::string_view date, std::size_t index, std::string_view text, bool done) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto written = write([&] { return tick(conn_, date, index, text, done); });
  if (!written) return written.error();
  return day(date);
}

Result<Day> Store::schedule(std::string_view date, std::size_t index, std::string_view text, std::string_view to,
                            const std::optional<Planned>& planned) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  if (auto ok = valid_date(to); !ok) return ok.error();
  if (auto ok = check_planned(planned); !ok) return ok.error();
  auto written = write([&]() -> Status {
    auto stored = read_day(conn_, date);
    if (!stored) return stored.error();
    auto lines = md::tasks(stored->body);
    if (auto s = mirror_tasks(conn_, date, lines, now()); !s) return s;
    auto filled = fill_tasks(conn_, date, std::move(lines));
    if (!filled) return filled.error();
    auto k = md::locate(*filled, index, text, md::Want::Any);
    if (!k) return Error::no_task(std::string(text));
    auto id = conn_.query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                              static_cast<std::int64_t>(*k));
    if (!id) return id.error();
    if (!*id) return Error::no_task(std::string(text));
    const bool tied = remind_at_start((*filled)[*k], date);
    if (to != date)
      if (auto s = move_task(conn_, date, *k, text, to); !s) return s;
    std::optional<std::int64_t> start, minutes;
    if (planned) {
      start = planned->first;
      minutes = planned->second;
    }
    if (auto s = conn_.run("UPDATE task SET start = ?2, minutes = ?3 WHERE id = ?1", **id, start, minutes); !s)
      return s;
    if (!tied) return {};
    auto remind = follow_start(planned, to);
    if (!remind) return remind.error();
    return conn_.run("UPDATE task SET remind_at = ?2, scheduled_for = NULL WHERE id = ?1", **id, *remind);
  });
  if (!written) return written.error();
  return day(to);
}

}  // namespace store
