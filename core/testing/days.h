// Pages and rows for the tests of the task operations: a day's page written
// as the day writer stores it, and a task row read back by date and text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/store.h"

namespace testing_support {

// Stores `body` as the day's page in its own write, rows mirrored.
store::Status put_day(store::Store& store, const std::string& date, const std::string& body);

// The stored page of a day ("" without a row).
std::string page_of(store::Store& store, const std::string& date);

// What a task row keeps beside its line.
struct TaskRow {
  std::int64_t id = 0;
  std::string date;
  std::int64_t pos = 0;
  std::string text;
  std::optional<std::int64_t> done_at, remind_at, scheduled_for, start, minutes, removed_at;
  std::string note, link;
  std::optional<std::string> place;
};

// The row of id `id`, removed or not; nothing when there is none.
std::optional<TaskRow> task_row(store::Store& store, std::int64_t id);
// The live row with this text on that day; nothing when there is none.
std::optional<TaskRow> live_row(store::Store& store, const std::string& date, const std::string& text);

}  // namespace testing_support
