// store::Day: the day view that the pages, the command-line tool and the
// extensions receive: a day's page with its revision, its HTML and its
// tasks completed from the task rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
void to_json(nlohmann::json& j, const Day& day);
void to_json(nlohmann::ordered_json& j, const Day& day);

}  // namespace store
