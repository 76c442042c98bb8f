/*
 * Sorts a command line into options, flags and plain words, and turns typed numbers and moments
 * into values. Repeated options are kept in order, so they can be read as a list or by the last
 * one. A moment is tried as a whole number first, and only then as a local date and time.
 */
#include "ext/args.h"

#include <charconv>
#include <cmath>

#include "core/base/l10n.h"
#include "core/base/dates.h"

namespace ext {

std::optional<std::string> Args::option(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [n, v] : options)
    if (n == name) out = v;
  return out;
}

std::vector<std::string> Args::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : options)
    if (n == name) out.push_back(v);
  return out;
}

bool Args::flag(std::string_view name) const {
  for (const auto& f : flags)
    if (f == name) return true;
  return false;
}

std::optional<Args> split(const std::vector<std::string>& args, const std::vector<std::string_view>& valued,
                          std::string& missing) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.starts_with("--")) {
      // Names are compared with their dashes, so an entry of `valued` reads "--at", not "at".
      bool takes = false;
      for (auto v : valued) takes = takes || a == v;
      if (!takes) {
        out.flags.push_back(a);
        continue;
      }
      if (i + 1 >= args.size()) {
        missing = a;
        return std::nullopt;
      }
      // The next word is taken whatever it looks like, so a value such as "-5" or "--x" needs no
      // escape.
      out.options.emplace_back(a, args[++i]);
      continue;
    }
    out.words.push_back(a);
  }
  return out;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Stopping before the end refuses "12x", and `ec` refuses a number too large for 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

Expected<Time, std::string> moment(std::string_view text) {
  // Plain digits are Unix seconds, so "2024" is 2024 seconds and not a year.
  if (auto n = whole_number(text)) return static_cast<Time>(*n);
  std::string t(text);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  int seconds = 0;
  // "YYYY-MM-DD HH:MM:SS": the store reads minutes; the seconds are added.
  if (t.size() == 19 && t[16] == ':') {
    auto s = whole_number(std::string_view(t).substr(17));
    if (!s || *s < 0 || *s > 59) return l10n::fill("\"{s}\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM.", {{"s", text}});
    seconds = static_cast<int>(*s);
    t.resize(16);
  }
  if (t.size() != 16) return l10n::fill("\"{s}\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM.", {{"s", text}});
  auto at = store::resolve_time(t, t.substr(0, 10));
  if (!at) return l10n::fill("\"{s}\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM.", {{"s", text}});
  return static_cast<Time>(*at + seconds);
}

}  // namespace ext
