/*
 * Turns Unix seconds into a local date and the seconds since local midnight. A moment is tried
 * against the last UTC day, then the map of offsets. Days marked kUnsteady ask localtime_r for
 * each moment.
 */
#include "core/store/local_time.h"

#include <climits>
#include <ctime>

namespace store {
namespace {

constexpr std::int64_t kDay = 86400;
// Years 1 to 9999 with a day to spare for any offset.
constexpr std::int64_t kMin = -62135596800 + 2 * kDay;
constexpr std::int64_t kMax = 253402300799 - 2 * kDay;
constexpr std::int64_t kUnsteady = INT64_MIN;

// Rounds down below zero too, where `/` truncates: -1 over 86400 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::optional<std::int64_t> utc_offset(std::int64_t t) {
  const std::time_t at = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&at, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

}  // namespace

std::optional<game::Moment> LocalTime::at(std::int64_t t) {
  if (t < kMin || t > kMax) return std::nullopt;
  const std::int64_t utc_day = floor_div(t, kDay);
  if (utc_day == last_day_ && last_offset_ != kUnsteady) {
    const std::int64_t local = t + last_offset_, day = floor_div(local, kDay);
    return game::Moment{game::Date{std::chrono::days{day}}, local - day * kDay};
  }
  auto [it, fresh] = offsets_.try_emplace(utc_day, kUnsteady);
  if (fresh) {
    // If either lookup fails, the day stays unsteady as well.
    auto first = utc_offset(utc_day * kDay), last = utc_offset(utc_day * kDay + kDay - 1);
    if (first && last && *first == *last) it->second = *first;
  }
  std::int64_t offset = it->second;
  last_day_ = utc_day;
  last_offset_ = offset;
  if (offset == kUnsteady) {
    auto exact = utc_offset(t);
    if (!exact) return std::nullopt;
    offset = *exact;
  }
  // With t = 82800 and an offset of 7200, local is 90000: day 1, 3600 seconds in.
  const std::int64_t local = t + offset, day = floor_div(local, kDay);
  return game::Moment{game::Date{std::chrono::days{day}}, local - day * kDay};
}

}  // namespace store
