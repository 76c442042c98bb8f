// A folder for the desktop app's benchmarks: the shared ten-year database
// as folder/db/corvane.sqlite (where the test-driven app looks for it) with
// the busy 200-task day saved on `date`.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ten_years.h"
#include "core/store/day.h"
#include "core/testing/store_fixture.h"

namespace bench_data {

inline std::filesystem::path app_folder(const std::filesystem::path& folder, const std::string& date) {
  const auto db = folder / "db";
  std::filesystem::create_directories(db);
  const auto path = db / "corvane.sqlite";
  std::filesystem::rename(ten_years_copy(db), path);
  auto store = testing_support::open_quiet(path);
  if (!store) std::abort();
  auto before = store->day(date);
  if (!before) std::abort();
  auto saved = store->save(date, before->rev, busy_day());
  if (!saved || saved->tasks.size() != 200) {
    std::fprintf(stderr, "the busy day was not saved\n");
    std::abort();
  }
  return path;
}

}  // namespace bench_data
