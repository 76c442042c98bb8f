// Localisation: the process language, the message table (English key to
// Polish and German forms, with plural forms), filling a message's
// placeholders, and dates in words. Any thread may translate; the language
// is set once at start, before other threads run.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace l10n {

class Lang {
 public:
  enum Value : std::uint8_t { English, Polish, German };
  constexpr Lang(Value v = English) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // Reads a language from a locale or language code: "pl_PL.UTF-8" is Polish,
  // "de-AT" German, anything else English.
  static Lang of(std::string_view code);
  // "en", "pl" or "de".
  std::string_view code() const;

 private:
  Value v_;
};

Lang current();
void set_current(Lang lang);
// Sets the language from CORVANE_LANG, else from LANGUAGE (its first
// entry) when the locale is a real one, else from the locale: the first of
// LC_ALL, LC_MESSAGES and LANG that is set, valid UTF-8 and not empty. As
// gettext does, LANGUAGE never overrides the C or POSIX locale (an unset
// locale is C too). The one that decides does so even when it names
// English; when none qualifies nothing changes.
void set_from_env();
// The language set_from_env would set; none when no variable qualifies.
std::optional<Lang> from_env();
// The code it reads that language from, for a program that hands the
// language on instead of setting it (the C interface's callers).
std::optional<std::string> env_code();

// One placeholder value: `{name}` in a message is replaced by `value`.
struct Arg {
  std::string_view name;
  std::string value;

  Arg(std::string_view n, std::string_view v) : name(n), value(v) {}
  Arg(std::string_view n, const char* v) : name(n), value(v) {}
  Arg(std::string_view n, const std::string& v) : name(n), value(v) {}
  template <std::integral I>
  Arg(std::string_view n, I v) : name(n), value(std::to_string(v)) {}
  Arg(std::string_view n, char v) : name(n), value(1, v) {}
  Arg(std::string_view n, bool v);
  Arg(std::string_view n, double v);
};

// The message in the current language with its placeholders filled. A
// plural message picks its form by the argument `n`. Never fails: a missing
// translation falls back to the English text (cut at "##").
std::string fill(std::string_view message, std::span<const Arg> args);
std::string fill(std::string_view message, std::initializer_list<Arg> args = {});

// The system's text for an errno value, in the current language. The file
// errors a user meets most are translated; any other stays as the C library
// words it.
std::string system_error(int errnum);

enum class DateStyle { Full, Short, WithYear, Weekday };

// A calendar date in words in the current language; an empty text for a
// date that does not exist. The weekday is worked out from the date.
std::string date(int year, int month, int day, DateStyle style);
// The same for a "YYYY-MM-DD" text; any other text, and a date that does
// not exist ("2023-02-30"), comes back unchanged.
std::string date(std::string_view ymd, DateStyle style);

// {"lang": code, "strings": {key: value}} for the current language, handed
// to the pages so that they translate with the same table.
nlohmann::ordered_json table();

// The message texts compiled into the library, in the order they are read.
const std::vector<std::string_view>& message_texts();
// The whole table, every language (for checks).
const nlohmann::json& entries();

}  // namespace l10n
