// The day view as JSON.
#include "core/store/day.h"

#include <nlohmann/json.hpp>

namespace store {

namespace {

// A template so that both JSON types get the same fields from one body; the tasks go through
// md::Task's own conversion.
template <class Json>
void day_day_json(Json& j, const Day& day) {
  j = Json::object();
  j["date"] = day.date;
  j["body"] = day.body;
  j["rev"] = day.rev;
  j["base_rev"] = day.base_rev;
  // Both branches are wrapped in Json because a conditional expression needs one type.
  j["touched"] = day.touched ? Json(*day.touched) : Json(nullptr);
  j["html"] = day.html;
  j["tasks"] = day.tasks;
}

}  // namespace

void to_json(nlohmann::json& j, const Day& day) { day_day_json(j, day); }
void to_json(nlohmann::ordered_json& j, const Day& day) { day_day_json(j, day); }

}  // namespace store
