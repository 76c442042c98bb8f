// The day objects of an export written straight as JSON text from the
// rows of a stretch of days: the day pages, their live task rows and which
// of those have tracked time, each read with one statement for the whole
// stretch instead of a few for every day, and no JSON value built only to
// be written. A day whose rows this cannot vouch for (two live rows at one
// position) is read and written the old way, one object at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/store/db.h"

namespace store {

// One day of an export as it is handed on: its date, its page as stored
// ("" without a row) and the text of its day object as it stands at depth
// two of "corvane.json" (four spaces in; the first line not indented).
struct ExportDay {
  std::string date;
  std::string body;
  std::string text;
};

// Hands on the day objects of `dates` (ascending, each once) in order,
// read inside the caller's read transaction. Stops at the first failure,
// of a read or of `each`.
Status export_day_texts(Connection& db, const std::vector<std::string>& dates,
                        const std::function<Status(ExportDay&)>& each);

// The old reading of one day, object by object (export_days.cpp): the day
// object, the tracked stretches of a row, and the removed tasks of a day.
Result<nlohmann::json> export_day_object(Connection& db, const std::string& date);
Result<nlohmann::json> export_stretches(Connection& db, std::int64_t id);
Result<nlohmann::json> export_removed(Connection& db, const std::string& date);

}  // namespace store
