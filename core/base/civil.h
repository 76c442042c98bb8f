// Calendar dates of the proleptic Gregorian calendar as plain numbers: no
// time zone, no clock. A date is a day of the calendar, so the arithmetic
// here never meets a daylight-saving change. Pure and constexpr; any thread
// may call it.
#pragma once

#include <compare>
#include <cstdint>

namespace civil {

struct Date {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to the month's length
  friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

constexpr bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(std::int64_t y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01, and back (the well-known era-based conversion;
// exact for any year in range).
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  Date c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

constexpr std::int64_t serial(const Date& d) { return days_from_civil(d.year, d.month, d.day); }

// 1 (Monday) to 7 (Sunday). 1970-01-01 was a Thursday.
constexpr int weekday_of_serial(std::int64_t z) {
  const std::int64_t k = ((z + 3) % 7 + 7) % 7;  // 0 = Monday
  return static_cast<int>(k) + 1;
}
constexpr int weekday(const Date& d) { return weekday_of_serial(serial(d)); }

}  // namespace civil
