// Moving a task to another day with everything under it: the block leaves
// the source page and goes into the target page, and its rows go with it,
// keeping their ids, times, notes, places and tracking. A reminder tied to
// the task's planned start moves to the same clock time on the new day.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/base/dates.h"
#include "core/store/store.h"

namespace store {
namespace {

// Moved rows wait behind every row of the target day until its mirror
// gives them their places.
constexpr std::int64_t kAside = 1'000'000;

// The source line a line of the block came from: same text and state,
// index nearest to where it stood (the earlier on a tie), and not already
// claimed by an earlier line of the block, so that two alike subtasks take
// two rows.
std::optional<std::size_t> source_line(const std::vector<md::Task>& lines, const md::Task& moved,
                                       std::size_t near, const std::vector<bool>& claimed) {
  std::optional<std::size_t> best;
  std::size_t best_gap = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (claimed[i] || lines[i].text != moved.text || lines[i].done != moved.done) continue;
    const std::size_t gap = i > near ? i - near : near - i;
    if (!best || gap < best_gap) {
      best = i;
      best_gap = gap;
    }
  }
  return best;
}

// Sends the rows of the block's lines to day `to`, out of the way.
Status move_rows(Connection& db, std::string_view from, std::size_t index, const std::string& block,
                 const std::vector<md::Task>& lines, std::string_view to) {
  const auto moved = md::tasks(block);
  std::vector<bool> claimed(lines.size(), false);
  for (std::size_t j = 0; j < moved.size(); ++j) {
    auto i = source_line(lines, moved[j], index + j, claimed);
    if (!i) continue;
    claimed[*i] = true;
    const bool tied = remind_at_start(lines[*i], from);
    std::optional<std::int64_t> remind;
    if (tied) {
      auto at = resolve_time(format_minute(*lines[*i].start), to);
      if (!at) return at.error();
      if (*at > now()) remind = *at;
    }
    auto s = db.run(
        "UPDATE task SET date = ?3, pos = pos + ?6, "
        "remind_at = CASE WHEN ?4 THEN ?5 ELSE remind_at END, "
        "scheduled_for = CASE WHEN ?4 THEN NULL ELSE scheduled_for END "
        "WHERE id = (SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL LIMIT 1)",
        from, static_cast<std::int64_t>(*i), to, tied, remind, kAside);
    if (!s) return s;
  }
  return {};
}

}  // namespace

Status move_task(Connection& db, std::string_view from, std::size_t index, std::string_view text,
                 std::string_view to) {
  auto source = read_day(db, from);
  if (!source) return source.error();
  auto taken = md::take(source->body, index, text);
  auto lines = md::tasks(source->body);
  if (!taken) {
    for (const auto& line : lines)
      if (line.text == text) return Error::message(md::move_refused());
    return Error::no_task(std::string(text));
  }
  auto filled = fill_tasks(db, from, std::move(lines));
  if (!filled) return filled.error();
  if (auto s = move_rows(db, from, index, taken->block, *filled, to); !s) return s;
  auto target = read_day(db, to);
  if (!target) return target.error();
  // The other day's page may have no clean place for the block; then
  // nothing moves (the rows moved above roll back with the write).
  const auto inserted = md::insert_block_at(target->body, taken->block);
  if (!inserted) return Error::message(md::move_refused());
  if (auto s = write_day_checked(db, to, *target, inserted->page); !s) return s;
  return write_day_checked(db, from, *source, taken->rest);
}

Status Store::carry(std::string_view from, std::size_t index, std::string_view text, std::string_view to) {
  if (auto ok = valid_date(from); !ok) return ok.error();
  if (auto ok = valid_date(to); !ok) return ok.error();
  if (from == to) return {};
  return write([&] { return move_task(conn_, from, index, text, to); });
}

}  // namespace store
