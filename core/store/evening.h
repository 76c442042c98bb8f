// The evening view and what closing the day answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/md/md.h"
#include "core/store/routines.h"  // Moved
#include "core/store/store.h"

namespace store {

struct EveningView {
  bool offer = false;   // whether to offer closing the day now
  bool closed = false;  // today was closed already
  std::string date, tomorrow;
  std::vector<md::Task> done;  // today's finished tasks, page order
  std::vector<md::Task> open;  // what closing would carry: today's open tasks, page order,
                               // without those of routines due again tomorrow
  std::uint64_t leaves = 0;    // what today earned
};

nlohmann::ordered_json to_json(const EveningView& view);

namespace evening {
// Whether `closed_day` holds exactly `date`.
Result<bool> closed(Store& store, std::string_view date);
}  // namespace evening

}  // namespace store
