// The game's rules over a whole list of entries, as they were first worked
// out: the reference that tests hold the faster gathering of the game to.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "core/rules/game.h"

namespace game_oracle {

game::GameView play(const std::vector<game::Entry>& entries, const std::set<game::Date>& cleared,
                    const std::vector<std::pair<game::Date, std::int64_t>>& focus, game::Moment now, int week_start);
game::SeasonView season(const std::vector<game::Entry>& entries, bool month, game::Date date, int week_start);

}  // namespace game_oracle
