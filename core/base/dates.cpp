#include "core/base/dates.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/base/civil.h"
#include "core/base/l10n.h"

namespace store {
namespace {

std::atomic<Clock> g_clock{nullptr};

// A local wall-clock date and time, minute precision.
struct Civil {
  std::int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0;
};

using civil::days_from_civil;
using civil::days_in_month;

Civil civil_from_days(std::int64_t z) {
  const civil::Date d = civil::civil_from_days(z);
  Civil c;
  c.year = d.year;
  c.month = d.month;
  c.day = d.day;
  return c;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

std::string ymd(const Civil& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

// Reads between `min` and `max` decimal digits at `at`, moving `at` past them.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t min, std::size_t max) {
  int v = 0;
  std::size_t n = 0;
  while (at < s.size() && n < max && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + (s[at++] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  return v;
}

bool skip(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// "YYYY-M-D" (month and day with one or two digits), as the date pattern
// reads it; checks that the day exists.
bool read_date(std::string_view s, std::size_t& at, Civil& c) {
  auto y = digits(s, at, 4, 4);
  if (!y || !skip(s, at, '-')) return false;
  auto m = digits(s, at, 1, 2);
  if (!m || !skip(s, at, '-')) return false;
  auto d = digits(s, at, 1, 2);
  if (!d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return false;
  c.year = *y;
  c.month = *m;
  c.day = *d;
  return true;
}

// "H:MM" or "HH:MM".
bool read_clock(std::string_view s, std::size_t& at, Civil& c) {
  auto h = digits(s, at, 1, 2);
  if (!h || !skip(s, at, ':')) return false;
  auto m = digits(s, at, 1, 2);
  if (!m || *h > 23 || *m > 59) return false;
  c.hour = *h;
  c.minute = *m;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The byte length of a White_Space character (ASCII or a Unicode space
// such as a no-break space pasted with the time) at the front or, with
// `back`, at the end of `s`; 0 when there is none.
std::size_t space_at(std::string_view s, bool back) {
  if (s.empty()) return 0;
  if (is_space(back ? s.back() : s.front())) return 1;
  static constexpr std::string_view kSpaces[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (std::string_view sp : kSpaces) {
    if (back ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

std::optional<Civil> parse_date_time(std::string_view s) {
  Civil c;
  std::size_t at = 0;
  if (!read_date(s, at, c)) return std::nullopt;
  std::size_t gap = at;
  while (at < s.size() && is_space(s[at])) ++at;
  if (at == gap || !read_clock(s, at, c) || at != s.size()) return std::nullopt;
  return c;
}

std::optional<Civil> parse_date(std::string_view s) {
  Civil c;
  std::size_t at = 0;
  if (!read_date(s, at, c) || at != s.size()) return std::nullopt;
  return c;
}

bool parse_clock(std::string_view s, Civil& c) {
  std::size_t at = 0;
  return read_clock(s, at, c) && at == s.size();
}

// The instants whose local wall time is exactly `c`: none in a gap, two in
// an overlap. mktime is asked under both daylight-saving flags and each
// answer is checked by converting it back.
std::optional<std::int64_t> latest_instant(const Civil& c) {
  std::optional<std::int64_t> best;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_isdst = dst;
    std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    if (back.tm_year + 1900 != c.year || back.tm_mon + 1 != c.month || back.tm_mday != c.day ||
        back.tm_hour != c.hour || back.tm_min != c.minute || back.tm_sec != 0)
      continue;
    best = std::max(best.value_or(t), static_cast<std::int64_t>(t));
  }
  return best;
}

// A wall time as seconds on the local clock's own count (days since
// 1970-01-01 times 86400 plus the time of day), so that walls compare and
// subtract like instants.
std::int64_t wall_seconds(const Civil& c) {
  return days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60;
}

// The wall time the local clock shows at instant `t`.
std::optional<std::int64_t> wall_at(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  return t + tm.tm_gmtoff;
}

// The first instant whose wall time lies after `wall`: for a wall time that
// the clocks skipped, the moment they jumped. Offsets from UTC stay within
// a day and a bit, so the jump lies within two days of the wall time.
std::optional<std::int64_t> jump_past(std::int64_t wall) {
  std::int64_t lo = wall - 2 * 86400, hi = wall + 2 * 86400;
  auto lo_wall = wall_at(lo), hi_wall = wall_at(hi);
  if (!lo_wall || !hi_wall || *lo_wall > wall || *hi_wall <= wall) return std::nullopt;
  while (hi - lo > 1) {
    std::int64_t mid = lo + (hi - lo) / 2;
    auto w = wall_at(mid);
    if (!w) return std::nullopt;
    (*w > wall ? hi : lo) = mid;
  }
  return hi;
}

// Whether the clocks skip the whole day of `c`, so that no time of it
// exists (as Samoa skipped 30 December 2011).
bool whole_day_skipped(const Civil& c) {
  auto jump = jump_past(wall_seconds(c));
  if (!jump) return false;
  auto before = wall_at(*jump - 1), after = wall_at(*jump);
  if (!before || !after) return false;
  const std::int64_t day_start = days_from_civil(c.year, c.month, c.day) * 86400;
  return *before < day_start && *after >= day_start + 86400;
}

// The wall time an hour after `c`, on the next day when it passes midnight.
Civil hour_later(const Civil& c) {
  const std::int64_t wall = wall_seconds(c) + 3600;
  Civil later = civil_from_days(floor_div(wall, 86400));
  const std::int64_t rest = floor_mod(wall, 86400);
  later.hour = static_cast<int>(rest / 3600);
  later.minute = static_cast<int>(rest % 3600 / 60);
  return later;
}

std::optional<Civil> local_now() {
  std::time_t t = static_cast<std::time_t>(now());
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  Civil c;
  c.year = tm.tm_year + std::int64_t{1900};
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  return c;
}

Error skipped_day(const Civil& c) {
  return Error::message(l10n::fill(
      "The day {day} does not exist in this time zone: the clocks skip it entirely. Choose another day.",
      {{"day", ymd(c)}}));
}

Error not_a_time(std::string_view text) {
  return Error::message(l10n::fill("\"{s}\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM.", {{"s", text}}));
}

}  // namespace

void set_clock(Clock clock) { g_clock.store(clock); }

std::int64_t now_ms() {
  if (Clock clock = g_clock.load()) return clock();
  auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return now.time_since_epoch().count();
}

std::int64_t now() { return floor_div(now_ms(), 1000); }

std::string today() { return days_ago(0); }

std::string days_ago(std::int64_t n) {
  // The system clock is never outside the years libc can convert; fall
  // back to the Unix epoch rather than fail if it somehow is.
  Civil c = local_now().value_or(Civil{1970, 1, 1});
  // Keeps the arithmetic far from overflow for absurd counts.
  n = std::clamp<std::int64_t>(n, -100'000'000, 100'000'000);
  // Written dates keep four year digits: the answer stops at the first and
  // last day of those years.
  std::int64_t day = std::clamp(days_from_civil(c.year, c.month, c.day) - n, days_from_civil(0, 1, 1),
                                days_from_civil(9999, 12, 31));
  return ymd(civil_from_days(day));
}

Status valid_date(std::string_view text) {
  // Exactly four year digits: a longer year would break the text order of
  // dates, which the store relies on when it compares and sorts them.
  auto c = parse_date(text);
  if (!c || ymd(*c) != text) return Error::date(std::string(text));
  return {};
}

std::string format_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  // Dates are always written with four year digits (their text order is
  // their time order); a moment outside those years has no such text.
  std::int64_t year = tm.tm_year + std::int64_t{1900};
  if (year < 0 || year > 9999) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", static_cast<int>(year), tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min);
  return buf;
}

std::string format_minute(std::int64_t minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(floor_mod(floor_div(minutes, 60), 24)),
                static_cast<int>(floor_mod(minutes, 60)));
  return buf;
}

Result<std::int64_t> resolve_time(std::string_view text, std::string_view day) {
  std::string s(trim(text));
  std::replace(s.begin(), s.end(), 'T', ' ');

  std::optional<Civil> basis = parse_date_time(s);
  if (!basis) {
    basis = parse_date(day);
    if (!basis) return Error::date(std::string(day));
    if (!parse_clock(s, *basis)) return not_a_time(text);
  }
  if (auto t = latest_instant(*basis)) return *t;
  if (whole_day_skipped(*basis)) return skipped_day(*basis);
  // A wall time the clocks skipped is read one hour later, whatever the
  // length of the gap: quick entry moves a typed time by the same hour, so
  // a routine's reminder and a typed one agree.
  if (auto t = latest_instant(hour_later(*basis))) return *t;
  return not_a_time(text);
}

Result<std::string> resolve_date(std::string_view word) {
  if (word.empty() || word == "today") return today();
  if (word == "tomorrow") return days_ago(-1);
  if (word == "yesterday") return days_ago(1);
  if (auto ok = valid_date(word); !ok) return ok.error();
  return std::string(word);
}

Result<std::int64_t> resolve_minute(std::string_view text) {
  Civil c;
  if (!parse_clock(trim(text), c))
    return Error::message(l10n::fill("\"{s}\" is not a time. Use HH:MM.", {{"s", text}}));
  return std::int64_t{c.hour} * 60 + c.minute;
}

Result<std::int64_t> resolve_reminder(std::string_view text, std::string_view day) {
  auto at = resolve_time(text, day);
  if (!at) return at;
  if (*at <= now()) return Error::message(l10n::fill("That time has already passed. Choose a later one."));
  return at;
}

}  // namespace store
