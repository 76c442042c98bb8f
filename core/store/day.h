// store::Day: the day view that the pages, the command-line tool and the
// extensions receive: a day's page with its revision, its HTML and its
// tasks completed from the task rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/md/md.h"
#include "core/store/store.h"

namespace store {

struct Day {
  std::string date;  // "YYYY-MM-DD"
  std::string body;  // the page; "" for a day without a row
  std::int64_t rev = 0;
  // The revision the caller's text became; differs from rev only after a
  // merged save.
  std::int64_t base_rev = 0;
  // The index of the task line an operation acted on, when it says so.
  std::optional<std::size_t> touched;
  std::string html;
  std::vector<md::Task> tasks;
};

// {"date", "body", "rev", "base_rev", "touched", "html", "tasks"}, in this
// order; touched is null when unset. Use it with nlohmann::ordered_json to
// keep the order.
template <class Json,
          std::enable_if_t<nlohmann::detail::is_basic_json<Json>::value, int> = 0>
void to_json(Json& j, const Day& day) {
  j = Json::object();
  j["date"] = day.date;
  j["body"] = day.body;
  j["rev"] = day.rev;
  j["base_rev"] = day.base_rev;
  j["touched"] = day.touched ? Json(*day.touched) : Json(nullptr);
  j["html"] = day.html;
  j["tasks"] = day.tasks;
}

}  // namespace store
