// The character set of the user's locale, for a terminal that is not
// UTF-8 (pl_PL.ISO-8859-2 and the like): what the tool prints is converted
// to it and its arguments are read in it, as gettext-based programs do.
// Everything inside stays UTF-8; a UTF-8 locale, and the C locale whose
// ASCII would lose every letter beyond it, are left as they are.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "cli/cli.h"
#include "core/base/utf8.h"

namespace cli {
namespace {

std::optional<std::string>& output_charset() {
  static std::optional<std::string> charset;
  return charset;
}

// Compared as locale names are: case and the "-" and "_" inside ignored.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The locale name that decides the character type, as setlocale reads it.
std::string ctype_name() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

// The set a locale name says after its ".", without its "@" part.
std::string named_charset(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view set = locale.substr(dot + 1);
  return std::string(set.substr(0, set.find('@')));
}

struct Converter {
  iconv_t cd;
  Converter(const std::string& to, const std::string& from) : cd(::iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }
};

// The bytes converted; `bad` says what becomes of input that cannot be
// converted: none fails, otherwise it is called with the rest of the input
// and gives what to write and how many bytes it took.
template <typename Bad>
std::optional<std::string> convert(Converter& c, std::string_view in, Bad bad) {
  std::string out;
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    const std::size_t r = ::iconv(c.cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    auto taken = bad(std::string_view(src, left));
    if (!taken) return std::nullopt;
    out += taken->first;
    src += taken->second;
    left -= taken->second;
  }
  char* dst = buf;
  std::size_t room = sizeof buf;
  ::iconv(c.cd, nullptr, nullptr, &dst, &room);
  out.append(buf, static_cast<std::size_t>(dst - buf));
  return out;
}

using Taken = std::optional<std::pair<std::string, std::size_t>>;

}  // namespace

std::optional<std::string> locale_charset() {
  // The usual answers read from the name alone: opening a locale maps in
  // its character tables, a few per cent of a short command's time.
  const std::string name = ctype_name();
  if (name.empty() || name == "C" || name == "POSIX" || folded(named_charset(name)) == "utf8") return std::nullopt;
  std::string set;
  if (locale_t l = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    set = ::nl_langinfo_l(CODESET, l);
    ::freelocale(l);
  } else {
    // A locale that is not installed still names the terminal's set.
    set = named_charset(ctype_name());
  }
  const std::string f = folded(set);
  if (f.empty() || f == "utf8" || f == "ansix3.41968" || f == "ascii" || f == "usascii") return std::nullopt;
  if (!Converter(set, "UTF-8").ok()) return std::nullopt;
  return set;
}

void set_output_charset(std::optional<std::string> charset) { output_charset() = std::move(charset); }

std::optional<std::string> from_charset(std::string_view bytes, const std::string& charset) {
  Converter c("UTF-8", charset);
  if (!c.ok()) return std::nullopt;
  auto out = convert(c, bytes, [](std::string_view) { return Taken(); });
  if (!out || !utf8::valid(*out)) return std::nullopt;
  return out;
}

std::string to_charset(std::string_view text, const std::string& charset) {
  Converter c(charset + "//TRANSLIT", "UTF-8");
  if (!c.ok()) return std::string(text);
  // A character the set lacks shows as "?"; bytes that are not UTF-8 (a
  // path in the locale's own set) go out as they are.
  auto out = convert(c, text, [](std::string_view rest) -> Taken {
    std::size_t i = 0;
    if (utf8::next(rest, i) >= 0) return std::pair{std::string("?"), i};
    return std::pair{std::string(rest.substr(0, 1)), std::size_t{1}};
  });
  return out ? *out : std::string(text);
}

bool converts_output() { return output_charset().has_value(); }

std::string for_output(std::string_view text) {
  const auto& set = output_charset();
  return set ? to_charset(text, *set) : std::string(text);
}

namespace {

struct Unconverted {
  std::vector<std::string> bytes;
  std::string charset;
};

Unconverted& unconverted() {
  static Unconverted kept;
  return kept;
}

bool is_unconverted(std::string_view argument) {
  const auto& kept = unconverted().bytes;
  return std::find(kept.begin(), kept.end(), argument) != kept.end();
}

}  // namespace

void mark_unconverted(std::string bytes, std::string charset) {
  unconverted().bytes.push_back(std::move(bytes));
  unconverted().charset = std::move(charset);
}

std::optional<Error> refuse_unconverted(const Args& args, const std::vector<std::size_t>& paths) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_unconverted(args[i]) || std::find(paths.begin(), paths.end(), i) != paths.end()) continue;
    return said("An argument is not valid " + unconverted().charset + " text.");
  }
  return std::nullopt;
}

std::string path_argument(std::string_view argument) {
  // Already the bytes typed: there is nothing to convert back.
  if (is_unconverted(argument)) return std::string(argument);
  const auto& set = output_charset();
  if (!set) return std::string(argument);
  // The name as the file system has it: the bytes that were typed.
  Converter c(*set, "UTF-8");
  if (!c.ok()) return std::string(argument);
  auto out = convert(c, argument, [](std::string_view) { return Taken(); });
  return out ? *out : std::string(argument);
}

}  // namespace cli
