// The large database every benchmark of a long-used planner shares: ten
// realistic years of days and tasks, generated once per build folder and
// generator version, then reused by every later run.
#pragma once

#include <filesystem>
#include <string>

namespace bench_data {

// A database of 3,650 days (2016-01-01 to 2025-12-28) holding about 50,000
// tasks: labels, some done, some nested, some with notes, links, places,
// planned times and reminders, a few removed; every row as the store itself
// writes it. Made on first use beside the build; never write to this file.
const std::filesystem::path& ten_years();

// A fresh copy of that file in `folder`, for benchmarks that write.
std::filesystem::path ten_years_copy(const std::filesystem::path& folder);

// A busy day page: 200 tasks with labels, links, some done, some nested, a
// few planned.
std::string busy_day();

}  // namespace bench_data
