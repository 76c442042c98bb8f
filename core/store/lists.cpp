// The records of the lists over many days as JSON.
#include "core/store/lists.h"

#include <nlohmann/json.hpp>

namespace store {

namespace {

// One body serves both JSON types: ordered_json keeps the order of these assignments, while json
// sorts its keys.
template <class Json>
void lists_hit_json(Json& j, const Hit& h) {
  j = Json::object();
  j["date"] = h.date;
  j["line"] = h.line;
  // A line of no task gets a null index, so the key is present either way. Both branches are Json
  // because the conditional needs one type.
  j["index"] = h.index ? Json(*h.index) : Json(nullptr);
  j["text"] = h.text;
  j["done"] = h.done;
  j["labels"] = h.labels;
}

template <class Json>
void lists_dayprogress_json(Json& j, const DayProgress& d) {
  j = Json::object();
  j["date"] = d.date;
  j["open"] = d.open;
  j["done"] = d.done;
  j["finished"] = d.finished;
  // Becomes an array of booleans, empty when the record came from progress_counts.
  j["tasks"] = d.tasks;
}

template <class Json>
void lists_daytasks_json(Json& j, const DayTasks& d) {
  j = Json::object();
  j["date"] = d.date;
  j["tasks"] = d.tasks;
}

template <class Json>
void lists_removedtask_json(Json& j, const RemovedTask& r) {
  j = Json::object();
  j["id"] = r.id;
  j["date"] = r.date;
  j["text"] = r.text;
  j["at"] = r.at;
  j["done"] = r.done;
}

}  // namespace

// The library finds these overloads by argument-dependent lookup, so they must stay in the
// records' own namespace. They also instantiate the templates above, which no other source file
// can reach.
void to_json(nlohmann::json& j, const Hit& h) { lists_hit_json(j, h); }
void to_json(nlohmann::ordered_json& j, const Hit& h) { lists_hit_json(j, h); }
void to_json(nlohmann::json& j, const DayProgress& d) { lists_dayprogress_json(j, d); }
void to_json(nlohmann::ordered_json& j, const DayProgress& d) { lists_dayprogress_json(j, d); }
void to_json(nlohmann::json& j, const DayTasks& d) { lists_daytasks_json(j, d); }
void to_json(nlohmann::ordered_json& j, const DayTasks& d) { lists_daytasks_json(j, d); }
void to_json(nlohmann::json& j, const RemovedTask& r) { lists_removedtask_json(j, r); }
void to_json(nlohmann::ordered_json& j, const RemovedTask& r) { lists_removedtask_json(j, r); }

}  // namespace store
