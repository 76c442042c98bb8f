/*
 * Takes a typed line apart into a task text and planning details, and turns shared content into a
 * text and a link. parse splits the line into words, asks token for a reading at every position,
 * and lets chains choose the tokens at the start and end of the line. The words those tokens use
 * up leave the text, and the rest is joined again. shared is a separate path that evens out white
 * space and asks links::describe whether there is a link. Days travel between the functions as
 * "YYYY-MM-DD" strings and times as minutes after midnight.
 */
#include "core/rules/quick.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/base/unicode.h"
#include "core/rules/labels.h"
#include "core/rules/links.h"
#include "core/base/dates.h"

namespace quick {

namespace {

constexpr std::size_t max_text = 2000;  // characters of a shared task text

// Splits at Unicode white space, dropping empty pieces. Malformed bytes are
// kept inside words.
std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> words;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::string word;
  for (std::int32_t i = 0; i < n;) {
    // U8_NEXT moves `i` past the whole character, so its first byte has to be remembered for the
    // copy below.
    const std::int32_t from = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (unicode::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it must be cleared before the next word
      // is collected.
      word.clear();
    } else {
      word.append(s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Calendar arithmetic on "YYYY-MM-DD" through the C library: noon keeps
// daylight-saving shifts from moving the date.
struct Civil {
  // Meaningful when `ok` is set: mktime has then brought the fields into range and filled in
  // tm_wday, which weekday reads.
  std::tm tm{};
  bool ok = false;
};

Civil civil(std::string_view date, int add_days) {
  Civil c;
  int y = 0, m = 0, d = 0;
  // The view need not end in a zero byte, so sscanf gets a terminated copy.
  if (std::sscanf(std::string(date).c_str(), "%d-%d-%d", &y, &m, &d) != 3) return c;
  c.tm.tm_year = y - 1900;
  c.tm.tm_mon = m - 1;
  // The day may run past the month's end; mktime carries it over. 27 February 2026 plus 3 gives
  // day 30, which becomes 2 March.
  c.tm.tm_mday = d + add_days;
  c.tm.tm_hour = 12;
  c.tm.tm_isdst = -1;
  c.ok = std::mktime(&c.tm) != static_cast<std::time_t>(-1);
  return c;
}

std::string format_date(const std::tm& tm) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// A date that cannot be read comes back unchanged, so callers get no sign of the failure.
std::string add_days(std::string_view date, int n) {
  Civil c = civil(date, n);
  return c.ok ? format_date(c.tm) : std::string(date);
}

// The local date of a moment.
std::string date_of(std::int64_t seconds) { return store::format_time(seconds).substr(0, 10); }

// True for an empty view as well, so read_hm checks the lengths itself.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "H" (one or two ASCII digits) with an optional ":MM"; `need_minutes` asks
// for the ":MM" part. Answers hours and minutes, or -1 hours on failure.
std::pair<int, int> read_hm(std::string_view s, bool need_minutes) {
  std::string_view h = s;
  // With this default a bare hour passes the same minute check as a written ":MM".
  std::string_view m = "00";
  // Splitting at the first colon leaves "30:00" as the minutes of "7:30:00", which the two-digit
  // check then refuses.
  if (auto colon = s.find(':'); colon != std::string_view::npos) {
    h = s.substr(0, colon);
    m = s.substr(colon + 1);
  } else if (need_minutes) {
    return {-1, 0};
  }
  // Hours up to 99 get through here; the callers apply the 12-hour or 24-hour limit.
  if (h.empty() || h.size() > 2 || !all_digits(h)) return {-1, 0};
  if (m.size() != 2 || !all_digits(m)) return {-1, 0};
  const int mm = (m[0] - '0') * 10 + (m[1] - '0');
  if (mm >= 60) return {-1, 0};
  int hh = 0;
  for (char c : h) hh = hh * 10 + (c - '0');
  return {hh, mm};
}

// Twelve counts as hour 0 before the pm half is added: "12:30am" gives 30 and "12pm" gives 720.
// The -1 hours of a failed read fall under the `h < 1` check.
std::optional<int> twelve_hour(std::string_view s, bool pm) {
  auto [h, m] = read_hm(s, false);
  if (h < 1 || h > 12) return std::nullopt;
  if (h == 12) h = 0;
  if (pm) h += 12;
  return h * 60 + m;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Monday comes first; weekday compares these indexes with a day number counted the same way.
constexpr std::array<std::string_view, 7> weekdays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

bool is_label_word(const std::string& word) {
  return !word.empty() && word[0] == '#' && labels::spots(word).size() == 1;
}

// `lower` starts after the word "in", which the extra 1 in the word count stands for. Days are
// added on the calendar, while minutes are added to the moment itself, so 90 minutes from 23:00
// give the next date and minute 30.
std::optional<Token> after_in(std::span<const std::string> lower, std::int64_t now) {
  auto a = amount(lower);
  if (!a) return std::nullopt;
  if (a->in_days) {
    return Token{Kind::Day, add_days(date_of(now), a->number), 0, 1 + a->words};
  }
  const std::string at = store::format_time(now + std::int64_t{a->number} * 60);
  // The offsets below need the 16-character form "YYYY-MM-DD HH:MM".
  if (at.size() != 16) return std::nullopt;
  const int minutes = std::stoi(at.substr(11, 2)) * 60 + std::stoi(at.substr(14, 2));
  return Token{Kind::DayTime, at.substr(0, 10), minutes, 1 + a->words};
}

}  // namespace

// Tries "7pm", then "7 pm", then the 24-hour form. Once am or pm is seen, a bad hour ends the
// attempt, so "13pm" is not retried in another form.
std::optional<Clock> clock(std::span<const std::string> lower_words) {
  if (lower_words.empty()) return std::nullopt;
  const std::string_view w = lower_words[0];
  if (w.size() >= 2 && (ends_with(w, "am") || ends_with(w, "pm"))) {
    auto t = twelve_hour(w.substr(0, w.size() - 2), ends_with(w, "pm"));
    if (!t) return std::nullopt;
    return Clock{*t, 1};
  }
  if (lower_words.size() >= 2 && (lower_words[1] == "am" || lower_words[1] == "pm")) {
    auto t = twelve_hour(w, lower_words[1] == "pm");
    if (!t) return std::nullopt;
    return Clock{*t, 2};
  }
  // The minutes are required here, so a bare "7" stays an ordinary word.
  auto [h, m] = read_hm(w, true);
  if (h < 0 || h > 23) return std::nullopt;
  return Clock{h * 60 + m, 1};
}

std::optional<Amount> amount(std::span<const std::string> lower_words) {
  if (lower_words.empty()) return std::nullopt;
  const std::string_view w = lower_words[0];
  std::size_t digits = 0;
  int number = 0;
  while (digits < w.size() && w[digits] >= '0' && w[digits] <= '9') {
    // Growth stops above 999, so the value reaches 9999 at most and cannot overflow, while
    // `digits` still runs to the end of the number to find the unit.
    if (number <= 999) number = number * 10 + (w[digits] - '0');
    ++digits;
  }
  // The limit applies to the number as typed, before units are converted: "999 hours" passes and
  // returns 59940.
  if (digits == 0 || number < 1 || number > 999) return std::nullopt;
  std::string_view unit = w.substr(digits);
  std::size_t words = 1;
  if (unit.empty()) {
    if (lower_words.size() < 2) return std::nullopt;
    unit = lower_words[1];
    words = 2;
  }
  for (std::string_view u : {"m", "min", "mins", "minute", "minutes"}) {
    if (unit == u) return Amount{number, false, words};
  }
  for (std::string_view u : {"h", "hr", "hrs", "hour", "hours"}) {
    if (unit == u) return Amount{number * 60, false, words};
  }
  if (unit == "day" || unit == "days") return Amount{number, true, words};
  if (unit == "week" || unit == "weeks") return Amount{number * 7, true, words};
  return std::nullopt;
}

std::optional<std::string> weekday(std::string_view today, std::string_view word) {
  for (std::size_t i = 0; i < weekdays.size(); ++i) {
    if (word != weekdays[i]) continue;
    Civil c = civil(today, 0);
    if (!c.ok) return std::nullopt;
    // tm_wday counts from Sunday as 0; the shift turns Wednesday's 3 into 2.
    const int now_day = (c.tm.tm_wday + 6) % 7;  // 0 = Monday
    // Adding 7 keeps the remainder from going negative: from Wednesday to Monday is (0 - 2 + 7) %
    // 7 = 5 days. A result of 0 means today's own weekday and becomes a full week.
    int ahead = (static_cast<int>(i) - now_day + 7) % 7;
    return add_days(today, ahead == 0 ? 7 : ahead);
  }
  return std::nullopt;
}

// Each word that opens a phrase settles the answer: if what follows "on", "in", "at" or "for" does
// not fit, there is no token. The count in `words` includes the opening word, and chains relies on
// it staying within the line.
std::optional<Token> token(std::span<const std::string> words,
                           std::span<const std::string> lower_words, std::size_t position,
                           std::int64_t now) {
  // After this check `position + 1` is at most the size, so the subspan below is valid, though it
  // may be empty.
  if (position >= words.size() || position >= lower_words.size()) return std::nullopt;
  const std::string& w = lower_words[position];
  const auto rest = lower_words.subspan(position + 1);
  if (is_label_word(words[position])) return Token{Kind::Label, "", 0, 1};
  const std::string today = date_of(now);
  if (w == "today") return Token{Kind::Day, today, 0, 1};
  if (w == "tomorrow") return Token{Kind::Day, add_days(today, 1), 0, 1};
  if (auto d = weekday(today, w)) return Token{Kind::Day, *d, 0, 1};
  if (w == "on") {
    if (rest.empty()) return std::nullopt;
    if (auto d = weekday(today, rest[0])) return Token{Kind::Day, *d, 0, 2};
    return std::nullopt;
  }
  if (w == "in") return after_in(rest, now);
  if (w == "at" || w == "@") {
    if (auto c = clock(rest)) return Token{Kind::Time, "", c->minutes, 1 + c->words};
    return std::nullopt;
  }
  if (w == "for") {
    auto a = amount(rest);
    // A length runs from 5 minutes to 1440, a full day; amounts given in days or weeks are
    // refused.
    if (!a || a->in_days || a->number < 5 || a->number > 1440) return std::nullopt;
    return Token{Kind::Length, "", a->number, 1 + a->words};
  }
  if (w == "!remind") return Token{Kind::Remind, "", 0, 1};
  if (auto c = clock(lower_words.subspan(position))) {
    return Token{Kind::Time, "", c->minutes, c->words};
  }
  return std::nullopt;
}

// Parts that are missing are skipped, so with nothing set the result is empty. A length of 90 is
// shown as hours and minutes, 120 as hours alone.
std::string about(std::string_view today, const std::optional<std::string>& day,
                  std::optional<int> time, std::optional<int> length, bool remind) {
  std::vector<std::string> parts;
  if (day) {
    if (*day == today) {
      parts.push_back(l10n::fill("Today"));
    } else if (*day == add_days(today, 1)) {
      parts.push_back(l10n::fill("Tomorrow"));
    } else {
      parts.push_back(l10n::date(*day, l10n::DateStyle::Short));
    }
  }
  if (time) parts.push_back(store::format_minute(*time));
  if (length) {
    const int m = *length;
    if (m < 60) {
      parts.push_back(l10n::fill("{n} min", {{"n", m}}));
    } else if (m % 60 == 0) {
      parts.push_back(l10n::fill("{h} h", {{"h", m / 60}}));
    } else {
      parts.push_back(l10n::fill("{h} h {m} min", {{"h", m / 60}, {"m", m % 60}}));
    }
  }
  if (remind) parts.push_back(l10n::fill("reminder"));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

namespace {

struct Taken {
  std::vector<std::size_t> positions;  // token starts, leading chain first
};

// The leading chain from the first word, then the trailing chain from the
// first later position whose tokens run exactly to the end.
Taken chains(const std::vector<std::optional<Token>>& tokens) {
  const std::size_t n = tokens.size();
  // `reaches[i]` says that tokens laid end to end from word `i` finish exactly at the end. It is
  // filled backwards because each entry depends on a later one. In "Call Ann tomorrow at 3pm"
  // words 2, 3 and 4 all reach the end, and the chain starts at 2, then jumps from 3 past "3pm".
  std::vector<char> reaches(n + 1, 0);
  reaches[n] = 1;
  for (std::size_t i = n; i-- > 0;) {
    reaches[i] = tokens[i] && reaches[i + tokens[i]->words];
  }
  Taken taken;
  std::size_t at = 0;
  while (at < n && tokens[at]) {
    taken.positions.push_back(at);
    at += tokens[at]->words;
  }
  while (at < n && !reaches[at]) ++at;
  // A position that reaches the end holds a token, and so does each one it leads to, so the
  // dereference holds until `n`.
  for (; at < n; at += tokens[at]->words) taken.positions.push_back(at);
  return taken;
}

// The time moved an hour later when that wall time does not exist on the
// day (the hour skipped when clocks go forward): the store reads such a
// time an hour later too, so the planned start and the reminder agree.
int existing_time(const std::string& day, int minutes) {
  // The time is resolved and formatted back; a different result means it does not exist that day.
  // For 02:30 skipped by the clocks, 150 becomes 210. A failed resolve counts the same way, and a
  // move that would reach midnight is not made.
  const std::string hm = store::format_minute(minutes);
  auto at = store::resolve_time(hm, day);
  const bool exists = at.ok() && store::format_time(*at) == day + " " + hm;
  if (!exists && minutes + 60 < 1440) return minutes + 60;
  return minutes;
}

}  // namespace

QuickParse parse(std::string_view line, std::int64_t now) {
  const std::vector<std::string> words = split(line);
  std::vector<std::string> lower;
  for (const auto& w : words) lower.push_back(labels::lower(w));
  const std::size_t n = words.size();
  std::vector<std::optional<Token>> tokens(n);
  // Positions inside a longer token get a reading too; chains steps over those it does not need.
  for (std::size_t i = 0; i < n; ++i) tokens[i] = token(words, lower, i, now);

  QuickParse q;
  std::vector<char> used(n, 0);
  // Remembered so that the words can be given back to the text if no time turns up.
  std::optional<std::size_t> length_at, remind_at;
  auto mark = [&](std::size_t at, char value) {
    for (std::size_t k = 0; k < tokens[at]->words; ++k) used[at + k] = value;
  };
  // The first token of a kind wins. `continue` leaves the switch for the next token and skips
  // mark, so a repeated one stays in the text.
  for (std::size_t at : chains(tokens).positions) {
    const Token& t = *tokens[at];
    switch (t.kind) {
      case Kind::Day:
        if (q.day) continue;
        q.day = t.day;
        break;
      case Kind::DayTime:
        // Taken whole or not at all: after "tomorrow", the phrase "in 90 min" stays in the text.
        if (q.day || q.time) continue;
        q.day = t.day;
        q.time = t.minutes;
        break;
      case Kind::Time:
        if (q.time) continue;
        q.time = t.minutes;
        break;
      case Kind::Length:
        if (q.length) continue;
        q.length = t.minutes;
        length_at = at;
        break;
      case Kind::Remind:
        if (q.remind) continue;
        q.remind = true;
        remind_at = at;
        break;
      case Kind::Label:
        continue;
    }
    mark(at, 1);
  }
  // This waits until after the loop because the time may follow the length, as in "for 30 min at
  // 3pm".
  if (!q.time) {
    if (length_at) mark(*length_at, 0);
    if (remind_at) mark(*remind_at, 0);
    q.length.reset();
    q.remind = false;
  }

  std::vector<std::string> rest;
  bool any_used = false;
  bool only_labels = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (used[i]) {
      any_used = true;
    } else {
      rest.push_back(words[i]);
      only_labels = only_labels && is_label_word(words[i]);
    }
  }
  // With nothing read, or no text but labels left, the line is kept exactly as typed and partial
  // readings are dropped.
  if (!any_used || rest.empty() || only_labels) {
    QuickParse whole;
    whole.text = std::string(line);
    whole.labels = labels::find(line);
    return whole;
  }
  q.text = join(rest);
  q.labels = labels::find(q.text);
  const std::string today = date_of(now);
  // Must come before the summary, which shows the moved time. Without a day, the time is checked
  // against today, but `q.day` stays unset.
  if (q.time) q.time = existing_time(q.day.value_or(today), *q.time);
  q.about = about(today, q.day, q.time, q.length, q.remind);
  return q;
}

namespace {

std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t from = 0;
  auto to = static_cast<std::int32_t>(s.size());
  while (from < to) {
    std::int32_t i = from;
    UChar32 c;
    U8_NEXT(p, i, to, c);
    if (!unicode::is_white_space(c)) break;
    from = i;
  }
  while (to > from) {
    // `i` looks one character back; `to` follows it once that character proves to be white space.
    std::int32_t i = to;
    const UChar32 c = unicode::previous(p, from, i);
    if (!unicode::is_white_space(c)) break;
    to = i;
  }
  return s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// White space alone gives none, so callers need not test for an empty string.
std::optional<std::string> clean(std::string_view s) {
  std::string out = join(split(s));
  if (out.empty()) return std::nullopt;
  return out;
}

// At most `max_text` characters, never cutting one in half.
std::string cut(std::string s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  for (std::size_t count = 0; i < n && count < max_text; ++count) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
  }
  s.resize(static_cast<std::size_t>(i));
  return s;
}

bool is_link(const std::optional<std::string>& s) {
  return s && links::describe(*s).has_value();
}

}  // namespace

// The link field is tried first, then the text as a whole. With a link, the name is the title,
// else the text, else the link's own name, passing over a title or text that is itself a link.
// Without one, the text goes before the title.
std::optional<std::pair<std::string, std::string>> shared(std::string_view text,
                                                          std::string_view link,
                                                          std::string_view title) {
  const auto words = clean(text);
  const auto heading = clean(title);
  auto found = links::describe(trim(link));
  if (!found && words) found = links::describe(*words);
  if (found) {
    std::string name = found->name;
    if (heading && !is_link(heading)) {
      name = *heading;
    } else if (words && !is_link(words)) {
      name = *words;
    }
    return std::pair{cut(std::move(name)), found->url};
  }
  if (words) return std::pair{cut(*words), std::string()};
  if (heading) return std::pair{cut(*heading), std::string()};
  return std::nullopt;
}

}  // namespace quick

namespace {

// Both kinds of JSON document take a QuickParse the same way.
template <class Json>
void quick_json(Json& j, const QuickParse& q) {
  j = Json::object();
  j["text"] = q.text;
  // Both branches are wrapped in Json because the conditional needs one common type.
  j["day"] = q.day ? Json(*q.day) : Json(nullptr);
  j["time"] = q.time ? Json(*q.time) : Json(nullptr);
  j["length"] = q.length ? Json(*q.length) : Json(nullptr);
  j["remind"] = q.remind;
  j["labels"] = q.labels;
  j["about"] = q.about;
}

}  // namespace

// These overloads sit in the global namespace beside QuickParse, where the JSON library's
// argument-dependent lookup finds them.
void to_json(nlohmann::json& j, const QuickParse& q) { quick_json(j, q); }
void to_json(nlohmann::ordered_json& j, const QuickParse& q) { quick_json(j, q); }
