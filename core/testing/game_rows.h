// The game reckoned from the task rows themselves, bypassing every index
// and remembered fact, by the rules as they were first worked out: for
// tests that hold the store's quicker game to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/rules/game.h"
#include "core/store/local_time.h"
#include "core/store/store.h"
#include "core/testing/game_oracle.h"
#include "core/testing/store_fixture.h"

namespace testing_support::game_rows {

// The live tasks (of `date` alone, when given) as game entries, read from
// the task rows themselves, bypassing every index and kept fact.
inline std::vector<game::Entry> entries_from_the_rows(store::Connection& db, const std::optional<std::string>& date = {}) {
  auto q = db.prepare(
      "SELECT date, added_at, done_at, routine_id FROM task NOT INDEXED WHERE removed_at IS NULL "
      "AND (?1 IS NULL OR date = ?1) ORDER BY id");
  EXPECT_TRUE(q);
  q->bind(1, date);
  store::LocalTime local;
  std::vector<game::Entry> out;
  for (;;) {
    auto row = q->step();
    EXPECT_TRUE(row);
    if (!row || !*row) break;
    auto day = game::parse_date(q->text(0));
    auto added = local.at(q->int64(1));
    if (!day || !added) continue;
    std::optional<game::Moment> done;
    if (auto at = q->opt_int64(2)) done = local.at(*at);
    out.push_back(game::Entry{*day, *added, done, q->opt_int64(3).has_value()});
  }
  return out;
}

// The game as it was first worked out: every entry into one list.
inline game::GameView first_game(store::Store& s) {
  const std::vector<game::Entry> entries = entries_from_the_rows(s.db());
  std::set<game::Date> cleared;
  for (const std::string& d :
       testing_support::column(s.db(), "SELECT date FROM day NOT INDEXED WHERE open = 0 AND done >= 3"))
    if (auto day = game::parse_date(d)) cleared.insert(*day);
  auto finished = store::focus_minutes(s);
  EXPECT_TRUE(finished);
  store::LocalTime local;
  std::vector<std::pair<game::Date, std::int64_t>> focus;
  for (const auto& [end, minutes] : *finished)
    if (auto at = local.at(end)) focus.emplace_back(at->date, minutes);
  return game_oracle::play(entries, cleared, focus, *local.at(store::now()), store::week_start(s));
}

}  // namespace testing_support::game_rows
