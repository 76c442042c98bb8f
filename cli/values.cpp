// Numbers, dates, times and JSON values read from the command line, and
// the palette colour of a label.
#include <cstdint>
#include <limits>

#include "cli/cli.h"
#include "cli/json_text.h"
#include "core/rules/labels.h"
#include "core/base/dates.h"

namespace cli {
namespace {

enum class NumberProblem { Empty, Digit, TooLarge, TooSmall };

// Reads an optional sign and decimal digits, all of the text, in 64 bits.
Expected<std::int64_t, NumberProblem> read_integer(std::string_view text) {
  if (text.empty()) return NumberProblem::Empty;
  bool negative = false;
  std::size_t at = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return NumberProblem::Digit;
  // Accumulate as a negative number: its range holds the smallest value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return NumberProblem::Digit;
    const int digit = c - '0';
    if (value < kMin / 10 || value * 10 < kMin + digit)
      return negative ? NumberProblem::TooSmall : NumberProblem::TooLarge;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return NumberProblem::TooLarge;
  return -value;
}

// The exactly nesting-aware depth of a JSON text, strings skipped; enough
// to refuse a text that would nest deeper than anything we read.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> parse_id(std::string_view text) {
  auto n = read_integer(text);
  if (!n) return std::nullopt;
  return *n;
}

Result<std::int64_t> integer_of(std::string_view text) {
  auto n = read_integer(text);
  if (n) return *n;
  const std::string quoted = "\"" + std::string(text) + "\"";
  switch (n.error()) {
    case NumberProblem::Empty: return said("A number was expected, but nothing was given.");
    case NumberProblem::Digit: return said(quoted + " is not a number: it holds a character that is not a digit.");
    case NumberProblem::TooLarge: return said(quoted + " is too large for a number.");
    case NumberProblem::TooSmall: return said(quoted + " is too small for a number.");
  }
  return said(quoted + " is not a number.");
}

Result<std::int64_t> version_number(std::string_view text) {
  if (auto n = parse_id(text)) return *n;
  return said("\"" + std::string(text) + "\" is not a version number.");
}

Result<std::int64_t> routine_id(const Args& args) {
  if (args.size() >= 2)
    if (auto n = parse_id(args[1])) return *n;
  return said("Give the routine's id (see: corvane routines).");
}

Result<std::string> date_of(std::string_view word) { return store::resolve_date(word); }

Result<std::string> date_or(const std::optional<std::string>& word, std::string_view fallback) {
  if (!word) return std::string(fallback);
  return date_of(*word);
}

Result<std::string> tracked_from(const std::optional<std::string>& word) {
  if (!word) return store::days_ago(6);
  return date_of(*word);
}

Result<std::int64_t> minute_of(std::string_view text) { return store::resolve_minute(text); }

Result<std::int64_t> reminder_of(std::string_view text, std::string_view date) {
  return store::resolve_reminder(text, date);
}

std::string off_to_empty(std::string_view text) { return text == "off" ? std::string() : std::string(text); }

Result<nlohmann::json> json_of(std::string_view text) {
  // Far beyond any rule, and small enough that a hostile text cannot make
  // the reader recurse or allocate without bound.
  constexpr std::size_t kMaxText = 1 << 20;
  constexpr int kMaxDepth = 64;
  if (text.size() > kMaxText) return said("The JSON text is too long (1 MB at most).");
  if (nests_deeper_than(text, kMaxDepth)) return said("The JSON text nests too deeply (64 levels at most).");
  try {
    return parse_json(text);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (what.starts_with('[')) {
      if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    }
    return said(what);
  }
  return said("The text is not JSON.");
}

std::string label_color(std::string_view name, const std::optional<std::string>& color) {
  if (color) return *color;
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : labels::lower(name)) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return std::string(kPalette[hash % 8]);
}

}  // namespace cli
