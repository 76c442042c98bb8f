// The learned habits, for the pages: groups of finished tasks (by routine,
// else by habit key) with the usual time of day of each.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rules/habit.h"
#include "core/base/dates.h"
#include "core/store/notices.h"
#include "core/store/store.h"

namespace store {

Result<std::vector<Learned>> Store::habits() {
  auto rows = habit_history(conn_);
  if (!rows) return rows.error();
  struct Group {
    std::string text;
    std::vector<game::Moment> times;
  };
  std::map<std::string, Group> groups;
  for (const Finished& f : *rows) {
    // Keys made from text never hold "#", so the two kinds never meet.
    const std::string key = f.routine ? "#" + std::to_string(*f.routine) : f.key;
    if (key.empty()) continue;
    auto [it, fresh] = groups.try_emplace(key, Group{f.text, {}});
    it->second.times.push_back(f.done);
  }
  const auto on = game::parse_date(today());
  std::vector<Learned> out;
  for (const auto& [key, group] : groups) {
    if (!on) break;
    auto learned = habit::learn(group.times, *on);
    if (!learned) continue;
    out.push_back({group.text, format_minute(learned->minute / 5 * 5), group.times.size()});
  }
  std::sort(out.begin(), out.end(), [](const Learned& a, const Learned& b) {
    return a.count != b.count ? a.count > b.count : a.text < b.text;
  });
  if (out.size() > 12) out.resize(12);
  return out;
}

nlohmann::ordered_json to_json(const Learned& l) {
  return {{"text", l.text}, {"time", l.time}, {"count", l.count}};
}

}  // namespace store
