// The game facts the store remembers beside the task rows, so the game,
// the progress and the streak need not read every task of ten years for
// every answer: for each month of task days, what its live tasks add to
// the game (their counts, the days they plan, and what they add to the
// tallies of the days they were added and finished on).
//
// Triggers on the task table forget a month's facts on every insert,
// removal or change of a row of that month that the game reads, whoever
// writes it: this build, a sync take-in, another program or an older
// build. A month whose facts are forgotten is read again from its rows the
// next time the game is asked for, and remembered when the file may be
// written at once. The facts hold local dates and times, so each month's
// carry a mark of the time zone they were reckoned in; in another zone
// they are read again.
// None of this is part of the schema's version: a file without it gets it
// at its next open, and a connection that cannot read it reads the rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/rules/game.h"
#include "core/store/db.h"
#include "core/store/fact_hold.h"

namespace store {

// Makes the remembered facts' table and triggers when any of them is
// missing, every day's facts still to be read. Run at every open.
Status ensure_game_facts(Connection& db);

// What ensure_game_facts looks for, for the one check of every family at open.
Made game_facts_made();

// Takes the remembered facts away altogether (table and triggers), so the
// next ensure_game_facts makes them afresh.
Status drop_game_facts(Connection& db);

// Hands `each` what the live tasks of every month gathered (only of the
// days in the month of `from` or later, when given), one month at a time
// in no promised order. False, with nothing handed, when the file keeps no
// facts at all: the caller then reads the task rows itself. With
// `planned_only`, a month's kept tallies may be left out of what is handed.
Result<bool> each_game_month(Connection& db, std::optional<std::string_view> from,
                             const std::function<void(const game::Gathered&)>& each, bool planned_only = false);

// The facts as they are kept, and back; nothing for a text not written so.
std::string encode_gathered(const game::Gathered& gathered);
std::optional<game::Gathered> decode_gathered(std::string_view text);
// The same into `into`, whose lists keep their room; false as above.
bool decode_gathered(std::string_view text, game::Gathered& into);

// A mark of the time zone local times are reckoned in now: the same for
// the same zone rules.
std::int64_t zone_mark();

}  // namespace store
