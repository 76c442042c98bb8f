// JSON forms of the views that look back and play: progress, habits, the
// week and all time, the game and the season, the panda's world with its
// stops, wares and focus session, the evening and the morning review, and
// the tracked time per day. Each writer appends one value: a record's keys
// in declaration order, every key present, null for an absent optional.
// Names, titles and stories that the store keeps as English messages are
// translated as they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json/day_json.h"
#include "app/json/writer.h"

namespace game {
struct GameView;
struct SeasonView;
struct Quest;
struct Badge;
}  // namespace game

namespace store {
struct Progress;
struct DayProgress;
struct Learned;
struct WeekView;
struct WeekDay;
struct TimeSpent;
struct LabelTime;
struct AllTimeView;
struct WorldView;
struct Stop;
struct Ware;
struct FocusSession;
struct Moved;
struct EveningView;
struct ReviewView;
}  // namespace store

namespace app::json {

void write(Writer& w, const store::Progress& progress);
void write(Writer& w, const store::DayProgress& day);
void write(Writer& w, const store::Learned& habit);
void write(Writer& w, const store::WeekView& week);
void write(Writer& w, const store::WeekDay& day);
void write(Writer& w, const store::TimeSpent& spent);
void write(Writer& w, const store::LabelTime& label);
void write(Writer& w, const store::AllTimeView& all);
void write(Writer& w, const game::GameView& game);
void write(Writer& w, const game::Quest& quest);
void write(Writer& w, const game::Badge& badge);
void write(Writer& w, const game::SeasonView& season);
void write(Writer& w, const store::WorldView& world);
void write(Writer& w, const store::Stop& stop);
void write(Writer& w, const store::Ware& ware);
void write(Writer& w, const store::FocusSession& session);
void write(Writer& w, const store::Moved& moved);
void write(Writer& w, const store::EveningView& evening);
void write(Writer& w, const store::ReviewView& review);

// A repeat rule previewed: {"about": the rule in words, "next": its first
// dates}, keys in byte order as every generic map of the pages.
void write_preview(Writer& w, std::string_view about, const std::vector<std::string>& next);

// Tracked seconds per day: an array of [date, seconds] arrays.
void write_tracked(Writer& w, const std::vector<std::pair<std::string, std::int64_t>>& days);

}  // namespace app::json
