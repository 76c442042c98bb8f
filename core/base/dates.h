// Dates and times in the local time zone of the process: dates as
// "YYYY-MM-DD", times of day as "HH:MM", planned starts as minutes after
// midnight, moments as Unix seconds (milliseconds for sync registers).
// Free functions without state, callable from any thread, apart from the
// clock seam, which tests set before other threads run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace store {

// The clock every function here reads: Unix time in milliseconds. Tests
// install a fixed one instead of sleeping; nullptr restores the system clock.
using Clock = std::int64_t (*)();
void set_clock(Clock clock);

// The current Unix time in whole seconds, rounded towards minus infinity.
std::int64_t now();
std::int64_t now_ms();

// Today's local date, "YYYY-MM-DD".
std::string today();
// The local date `n` calendar days before today; a negative `n` looks ahead.
std::string days_ago(std::int64_t n);

// Nothing when `text` is exactly a real "YYYY-MM-DD" date (four year digits,
// two for month and day); otherwise the Date error carrying `text`.
Status valid_date(std::string_view text);

// The moment as local "YYYY-MM-DD HH:MM"; empty when it cannot be written
// with a four-digit year.
std::string format_time(std::int64_t seconds);
// "HH:MM" for minutes after midnight; hours wrap at 24.
std::string format_minute(std::int64_t minutes);

// A time typed by the user, "YYYY-MM-DD HH:MM" (or with a T between) or a
// time of day "HH:MM" on `day`, as Unix seconds. A wall time skipped by a
// clock change is read one hour later (also where the skip is 30 minutes
// or two hours; still skipped then, it is not a time); one that occurs
// twice takes the later instant; a day the time zone skipped entirely is
// refused with a sentence of its own.
Result<std::int64_t> resolve_time(std::string_view text, std::string_view day);

// A day word of the command line: "" and "today", "tomorrow", "yesterday"
// (exactly so, case included), or a date that valid_date accepts, returned
// unchanged; anything else is the Date error carrying the word.
Result<std::string> resolve_date(std::string_view word);
// Minutes after midnight of "HH:MM" (white space around it allowed); else
// "\"{s}\" is not a time. Use HH:MM.".
Result<std::int64_t> resolve_minute(std::string_view text);
// The instant of a reminder typed for `day` (as resolve_time reads it);
// refused when it is not later than now.
Result<std::int64_t> resolve_reminder(std::string_view text, std::string_view day);

}  // namespace store
