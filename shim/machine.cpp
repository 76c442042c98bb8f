#include "shim/machine.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "core/base/civil.h"
#include "core/base/l10n.h"
#include "core/base/utf8.h"
#include "shim/cv.h"

namespace shim::machine {

std::optional<int> first_weekday(const std::string& name) {
  // newlocale instead of setlocale: it leaves the process locale, which
  // other threads read, alone.
  locale_t loc = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return std::nullopt;
  // glibc counts the first weekday (1 = the reference day) from a
  // reference date, YYYYMMDD as a number (19971130, a Sunday, in most
  // locales).
  const int first = static_cast<unsigned char>(*::nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, loc));
  const auto reference = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(::nl_langinfo_l(_NL_TIME_WEEK_1STDAY, loc)));
  ::freelocale(loc);
  const int y = static_cast<int>(reference / 10000), m = static_cast<int>(reference / 100 % 100), d = static_cast<int>(reference % 100);
  const int reference_weekday = civil::weekday_of_serial(civil::days_from_civil(y, m, d));
  return (reference_weekday - 1 + first - 1) % 7 + 1;
}

namespace {

// Undoes the quoting of an env-style value: "…" with backslash escapes,
// '…' taken literally, or a bare word.
std::string unquoted(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  std::string out;
  const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
  if (quoted) v = v.substr(1, v.size() - 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

std::optional<std::string> pretty_hostname(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (line.rfind(key, 0) != 0) continue;
    // The last assignment wins, as when the shell reads the file.
    found = unquoted(std::string_view(line).substr(key.size()));
  }
  if (!found || blank(*found)) return std::nullopt;
  return found;
}

std::string computer_name(const std::filesystem::path& machine_info) {
  std::string name;
  if (auto pretty = pretty_hostname(machine_info)) {
    name = *pretty;
  } else {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) name = host;
  }
  // The name travels to other devices as UTF-8 text.
  name = utf8::repaired(name);
  if (blank(name)) return "Linux";
  return name;
}

}  // namespace shim::machine

extern "C" {

int32_t cv_first_weekday(void) { return shim::machine::first_weekday("").value_or(7); }

char* cv_language(void) {
  const l10n::Lang lang = l10n::from_env().value_or(l10n::Lang::English);
  return ::strdup(std::string(lang.code()).c_str());
}

char* cv_computer_name(void) { return ::strdup(shim::machine::computer_name("/etc/machine-info").c_str()); }

}
