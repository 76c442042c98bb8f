/*
 * Turns an English message key into text in the process language, and spells out dates. fill looks
 * the key up in a table merged from message_texts() on first use, lets the argument n choose a
 * plural form, then replaces the placeholders; when the lookup fails, the key itself serves as the
 * template. The language is one atomic value shared by all threads, and set_from_env chooses it
 * through from_env and env_code. Dates take their words from constant arrays instead of the table,
 * once the date has been checked.
 */
#include "core/base/l10n.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base/utf8.h"

namespace l10n {
namespace {

std::atomic<Lang::Value> g_lang{Lang::English};

nlohmann::json build_table() {
  nlohmann::json table = nlohmann::json::object();
  for (std::string_view text : message_texts()) {
    // With exceptions off, broken JSON comes back as a discarded value, which is not an object, so
    // the next line drops that text and the rest still load.
    nlohmann::json part = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!part.is_object()) continue;
    // A key that occurs in two texts keeps the later entry whole; the languages of the two are not
    // merged.
    for (auto& [key, value] : part.items()) table[key] = value;
  }
  return table;
}

// The count that picks a plural form: a signed decimal integer, or 0 for
// anything unreadable. Answered as its absolute value.
std::uint64_t plural_count(std::span<const Arg> args) {
  for (const Arg& a : args) {
    if (a.name != "n") continue;
    std::string_view s = a.value;
    bool negative = false;
    // from_chars takes no plus sign, and no minus for an unsigned type, so one sign is removed by
    // hand. A second sign then fails to parse: "+-2" counts as 0.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t k = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), k);
    // Parsing stops at the first non-digit, so the end must be reached too: "2.5" stops at the
    // point and counts as 0, not 2.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    // Outside the signed 64-bit range counts as unreadable.
    if (k > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) return 0;
    return k;
  }
  return 0;
}

// Takes the absolute count, so -1 reads as "one". Polish uses "few" for counts ending in 2 to 4
// except 12 to 14: 22 is "few", while 12 and 112 are "many", and so are 0, 5 and 21.
const char* plural_form(Lang lang, std::uint64_t k) {
  if (k == 1) return "one";
  if (lang != Lang::Polish) return "other";
  std::uint64_t tens = k % 10, hundreds = k % 100;
  if (tens >= 2 && tens <= 4 && !(hundreds >= 12 && hundreds <= 14)) return "few";
  return "many";
}

// The template for a message in a language, or nullptr to fall back to the key.
const std::string* find_template(std::string_view message, Lang lang, std::span<const Arg> args) {
  const nlohmann::json& table = entries();
  auto entry = table.find(message);
  if (entry == table.end() || !entry->is_object()) return nullptr;
  auto value = entry->find(lang.code());
  if (value == entry->end()) return nullptr;
  // A plain string serves any count. The pointer leads into the static table, which does not
  // change once built, so it stays valid after the return.
  if (value->is_string()) return value->get_ptr<const std::string*>();
  if (!value->is_object()) return nullptr;
  // A missing form falls back to "other"; when that is missing too, the caller uses the key.
  auto form = value->find(plural_form(lang, plural_count(args)));
  if (form != value->end() && form->is_string()) return form->get_ptr<const std::string*>();
  form = value->find("other");
  if (form != value->end() && form->is_string()) return form->get_ptr<const std::string*>();
  return nullptr;
}

// True when value ends in a full stop and rest begins with exactly one. Two or more stops in rest
// are an ellipsis and are left whole.
bool ends_sentence_twice(std::string_view value, std::string_view rest) {
  return !value.empty() && value.back() == '.' && !rest.empty() && rest[0] == '.' &&
         (rest.size() == 1 || rest[1] != '.');
}

std::string fill_placeholders(std::string_view tpl, std::span<const Arg> args) {
  if (args.empty() || tpl.find('{') == std::string_view::npos) return std::string(tpl);
  std::string out;
  out.reserve(tpl.size() + 16);
  std::size_t i = 0;
  while (i < tpl.size()) {
    std::size_t open = tpl.find('{', i);
    if (open == std::string_view::npos) {
      out.append(tpl.substr(i));
      break;
    }
    out.append(tpl.substr(i, open - i));
    std::size_t close = tpl.find('}', open + 1);
    const Arg* match = nullptr;
    if (close != std::string_view::npos) {
      std::string_view name = tpl.substr(open + 1, close - open - 1);
      for (const Arg& a : args) {
        if (a.name == name) {
          match = &a;
          break;
        }
      }
    }
    if (match) {
      // The value goes straight to the output and is not scanned again, so braces inside it stay
      // as text.
      out.append(match->value);
      i = close + 1;
      // A value that ends a sentence itself ("28. Dez.", "(1 MB limit).")
      // takes the sentence's full stop: never two.
      if (ends_sentence_twice(match->value, tpl.substr(i))) ++i;
    } else {
      // Only the brace is emitted and the scan resumes right after it, so a placeholder inside
      // unmatched braces is still found: "{{n}}" with n = 3 first tries the name "{n", then "n",
      // and gives "{3}".
      out.push_back('{');
      i = open + 1;
    }
  }
  return out;
}

constexpr const char* kEnWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* kEnMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kPlWeekdays[] = {"poniedziałek", "wtorek", "środa", "czwartek", "piątek", "sobota", "niedziela"};
constexpr const char* kPlWeekdaysShort[] = {"pon.", "wt.", "śr.", "czw.", "pt.", "sob.", "niedz."};
constexpr const char* kPlMonthsGenitive[] = {"stycznia", "lutego",   "marca",    "kwietnia", "maja",        "czerwca",
                                             "lipca",    "sierpnia", "września", "października", "listopada", "grudnia"};
constexpr const char* kPlMonthsShort[] = {"sty", "lut", "mar", "kwi", "maj", "cze",
                                          "lip", "sie", "wrz", "paź", "lis", "gru"};
constexpr const char* kDeWeekdays[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
constexpr const char* kDeWeekdaysShort[] = {"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."};
constexpr const char* kDeMonths[] = {"Januar", "Februar", "März",     "April",   "Mai",      "Juni",
                                     "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
constexpr const char* kDeMonthsShort[] = {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni",
                                          "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month is checked first because it indexes the day table. The year is not limited.
bool real_date(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  return d <= (m == 2 && leap(y) ? 29 : days[m - 1]);
}

// Rounds down where C++ division rounds toward zero: -1 / 4 is 0, but this gives -1. b must not be
// zero.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0 = Monday ... 6 = Sunday, for any proleptic Gregorian date (also year 0
// and before, where plain division would round the leap days the wrong way).
int weekday_index(int y, int m, int d) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, so a leap day comes last in its year.
  // For 2026-01-05 the sum is 2025 + 506 - 20 + 5 + 0 + 5 = 2521, which leaves 1 (Monday when
  // Sunday is 0) and is returned as 0.
  if (m < 3) y -= 1;
  int sunday_first =
      ((y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + offsets[m - 1] + d) % 7 + 7) % 7;
  return (sunday_first + 6) % 7;
}

// Cuts bytes, not characters, so it suits the ASCII English names but not the Polish or German
// ones; s must hold at least three bytes.
std::string first3(const char* s) { return std::string(s, 3); }

}  // namespace

Arg::Arg(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}

// The shortest text that reads back as the same number, never in exponent
// form: "%g" would show 1234567.5 as 1.23457e+06.
Arg::Arg(std::string_view n, double v) : name(n) {
  // Fixed notation can need more than 300 characters for very large or very small doubles, hence
  // the large buffer.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  value = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

Lang Lang::of(std::string_view code) {
  if (code.size() < 2) return English;
  // A third byte that continues a multi-byte character means the first two
  // bytes do not form a whole two-letter code.
  if (code.size() > 2 && (static_cast<unsigned char>(code[2]) & 0xC0) == 0x80) return English;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  char a = lower(code[0]), b = lower(code[1]);
  if (a == 'p' && b == 'l') return Polish;
  if (a == 'd' && b == 'e') return German;
  return English;
}

std::string_view Lang::code() const {
  switch (v_) {
    case Polish: return "pl";
    case German: return "de";
    default: return "en";
  }
}

Lang current() { return g_lang.load(std::memory_order_relaxed); }
void set_current(Lang lang) { g_lang.store(lang, std::memory_order_relaxed); }

// LANGUAGE is a colon-separated list of preferences; its first entry counts.
static std::string_view first_entry(std::string_view list) {
  while (!list.empty() && list.front() == ':') list.remove_prefix(1);
  return list.substr(0, list.find(':'));
}

// The value of a variable when it is set, not empty and valid UTF-8.
static std::optional<std::string_view> usable_env(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string_view value = raw;
  if (value.empty() || !utf8::valid(value)) return std::nullopt;
  return value;
}

// The plain C locale, which scripts set to get output that does not depend
// on the user: "C", "POSIX", or "C" with a codeset ("C.UTF-8").
static bool plain_c(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.") || locale.starts_with("POSIX.");
}

std::optional<std::string> env_code() {
  if (auto value = usable_env("CORVANE_LANG")) return std::string(*value);
  std::optional<std::string_view> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first usable variable ends the search even if it names the C locale, so LC_ALL=C hides a
    // German LANG.
    locale = usable_env(name);
    if (locale) break;
  }
  // As gettext does: LANGUAGE refines a real locale but never overrides the
  // C locale (nor an unset one, which is C too).
  if (locale && !plain_c(*locale)) {
    if (auto list = usable_env("LANGUAGE")) {
      std::string_view first = first_entry(*list);
      if (!first.empty()) return std::string(first);
    }
  }
  if (locale) return std::string(*locale);
  return std::nullopt;
}

std::optional<Lang> from_env() {
  if (auto code = env_code()) return Lang::of(*code);
  return std::nullopt;
}

void set_from_env() {
  if (auto lang = from_env()) set_current(*lang);
}

const nlohmann::json& entries() {
  // Built on the first call; concurrent first calls wait for that one build.
  static const nlohmann::json table = build_table();
  return table;
}

std::string fill(std::string_view message, std::span<const Arg> args) {
  const std::string* tpl = find_template(message, current(), args);
  if (tpl) return fill_placeholders(*tpl, args);
  // The part from "##" on serves the lookup and is cut from the shown text: "File##menu" falls
  // back to "File".
  return fill_placeholders(message.substr(0, message.find("##")), args);
}

std::string fill(std::string_view message, std::initializer_list<Arg> args) {
  return fill(message, std::span<const Arg>(args.begin(), args.size()));
}

std::string date(int y, int m, int d, DateStyle style) {
  // Must come before the name arrays are indexed with m - 1.
  if (!real_date(y, m, d)) return {};
  int w = weekday_index(y, m, d);
  std::string day = std::to_string(d), year = std::to_string(y);
  switch (current()) {
    case Lang::Polish:
      switch (style) {
        case DateStyle::Full: return std::string(kPlWeekdays[w]) + ", " + day + " " + kPlMonthsGenitive[m - 1];
        case DateStyle::Short: return std::string(kPlWeekdaysShort[w]) + " " + day + " " + kPlMonthsShort[m - 1];
        case DateStyle::WithYear: return day + " " + kPlMonthsGenitive[m - 1] + " " + year;
        case DateStyle::Weekday: return kPlWeekdays[w];
      }
      break;
    case Lang::German:
      switch (style) {
        case DateStyle::Full: return std::string(kDeWeekdays[w]) + ", " + day + ". " + kDeMonths[m - 1];
        case DateStyle::Short: return std::string(kDeWeekdaysShort[w]) + " " + day + ". " + kDeMonthsShort[m - 1];
        case DateStyle::WithYear: return day + ". " + kDeMonths[m - 1] + " " + year;
        case DateStyle::Weekday: return kDeWeekdays[w];
      }
      break;
    default:
      switch (style) {
        case DateStyle::Full: return std::string(kEnWeekdays[w]) + ", " + day + " " + kEnMonths[m - 1];
        case DateStyle::Short: return first3(kEnWeekdays[w]) + " " + day + " " + first3(kEnMonths[m - 1]);
        case DateStyle::WithYear: return day + " " + kEnMonths[m - 1] + " " + year;
        case DateStyle::Weekday: return kEnWeekdays[w];
      }
  }
  return {};
}

std::string date(std::string_view ymd, DateStyle style) {
  auto digits = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (ymd[i] < '0' || ymd[i] > '9') return -1;
      v = v * 10 + (ymd[i] - '0');
    }
    return v;
  };
  if (ymd.size() != 10 || ymd[4] != '-' || ymd[7] != '-') return std::string(ymd);
  int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  // A non-digit in the year gives -1, which real_date would accept as a year, so it is tested
  // here; -1 as month or day is refused there.
  if (y < 0 || !real_date(y, m, d)) return std::string(ymd);
  return date(y, m, d, style);
}

nlohmann::ordered_json table() {
  Lang lang = current();
  nlohmann::ordered_json strings = nlohmann::ordered_json::object();
  // The source object keeps its keys sorted and the ordered copy keeps insertion order, so the
  // strings come out in byte order. Plural entries are copied whole, as objects of forms.
  for (auto& [key, entry] : entries().items()) {
    if (!entry.is_object()) continue;
    auto value = entry.find(lang.code());
    if (value != entry.end()) strings[key] = *value;
  }
  nlohmann::ordered_json out;
  out["lang"] = lang.code();
  out["strings"] = std::move(strings);
  return out;
}

}  // namespace l10n
