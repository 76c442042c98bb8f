// Quick entry: a task typed together with when it happens, in one line
// ("Call Ann tomorrow at 3pm for 30 min !remind"), taken apart into the
// task's text, day, start, length and reminder wish, with a short summary
// for the preview. The words are English whatever the interface language;
// the summary is translated. Also turns what another app shared (text, a
// link, a title) into a task text and a link. Pure functions of their
// arguments and the local time zone; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The quick-entry reading of a typed line.
struct QuickParse {
  std::string text;                // the task's text
  std::optional<std::string> day;  // "YYYY-MM-DD" when the line names a day
  std::optional<int> time;         // planned start, minutes after midnight
  std::optional<int> length;       // minutes; only together with `time`
  bool remind = false;             // only together with `time`
  std::vector<std::string> labels; // labels::find of `text`
  std::string about;               // the summary; empty when nothing was read

  bool operator==(const QuickParse&) const = default;
};

// JSON form, keys in this order: "text", "day", "time", "length", "remind",
// "labels", "about"; a missing value is null.
void to_json(nlohmann::json& j, const QuickParse& q);
void to_json(nlohmann::ordered_json& j, const QuickParse& q);

namespace quick {

using ::QuickParse;

// The answer to an add from outside the window (Shortcuts, share sheet).
struct Added {
  std::string date;  // the day the task went to, "YYYY-MM-DD"
  std::string said;  // what was added, as a translated sentence
  bool remind = false;
};

// What one token at a word position means.
enum class Kind {
  Day,      // `day` set
  DayTime,  // `day` and `minutes` set ("in 90 min": now plus the amount)
  Time,     // `minutes` = start after midnight
  Length,   // `minutes` = length
  Remind,
  Label,    // a "#" word holding one label: sets nothing, stays in the text
};

struct Token {
  Kind kind = Kind::Label;
  std::string day;
  int minutes = 0;
  std::size_t words = 1;  // how many words the token takes
};

// A number read by `amount`: minutes, or days when `in_days`.
struct Amount {
  int number = 0;
  bool in_days = false;
  std::size_t words = 1;
};

// A clock time: minutes after midnight and the words it takes (1 or 2).
struct Clock {
  int minutes = 0;
  std::size_t words = 1;
};

// Reads a line at the moment `now` (Unix seconds; today is its local date).
QuickParse parse(std::string_view text, std::int64_t now);

// The token at `position`: `words` as typed, `lower_words` lower-cased.
std::optional<Token> token(std::span<const std::string> words,
                           std::span<const std::string> lower_words, std::size_t position,
                           std::int64_t now);

// "3pm", "7 pm", "12:30am", "9:30": the time at the first word(s).
std::optional<Clock> clock(std::span<const std::string> lower_words);

// "30 min", "2h", "3 days", "1 week": the amount at the first word(s); hours
// come back as minutes and weeks as days. The number is 1 to 999.
std::optional<Amount> amount(std::span<const std::string> lower_words);

// The first date after `today` falling on the named weekday ("monday" ...
// "sunday"); today's own weekday gives a week later.
std::optional<std::string> weekday(std::string_view today, std::string_view word);

// The summary: "Tomorrow, 15:00, 30 min, reminder".
std::string about(std::string_view today, const std::optional<std::string>& day,
                  std::optional<int> time, std::optional<int> length, bool remind);

// A task text and a link url (empty without a link) from what another app
// shared; none when it holds neither text nor link.
std::optional<std::pair<std::string, std::string>> shared(std::string_view text,
                                                          std::string_view link,
                                                          std::string_view title);

}  // namespace quick
