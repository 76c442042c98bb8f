#include "app/commands/shortcut.h"

#include <mutex>

#include "core/base/l10n.h"
#include "core/md/md_text.h"

namespace app {

namespace {

struct Key {
  std::string_view name;
  std::uint32_t code;
};

// Every key a shortcut may use, by the names the settings page writes
// (after upper-casing and the prefix taken away).
constexpr Key kKeys[] = {
    {"A", 0},       {"S", 1},        {"D", 2},       {"F", 3},       {"H", 4},         {"G", 5},
    {"Z", 6},       {"X", 7},        {"C", 8},       {"V", 9},       {"B", 11},        {"Q", 12},
    {"W", 13},      {"E", 14},       {"R", 15},      {"Y", 16},      {"T", 17},        {"O", 31},
    {"U", 32},      {"I", 34},       {"P", 35},      {"L", 37},      {"J", 38},        {"K", 40},
    {"N", 45},      {"M", 46},       {"1", 18},      {"2", 19},      {"3", 20},        {"4", 21},
    {"6", 22},      {"5", 23},       {"9", 25},      {"7", 26},      {"8", 28},        {"0", 29},
    {"=", 24},      {"EQUAL", 24},   {"-", 27},      {"MINUS", 27},  {"]", 30},        {"BRACKETRIGHT", 30},
    {"[", 33},      {"BRACKETLEFT", 33}, {"'", 39},  {"QUOTE", 39},  {";", 41},        {"SEMICOLON", 41},
    {"\\", 42},     {"BACKSLASH", 42}, {",", 43},    {"COMMA", 43},  {"/", 44},        {"SLASH", 44},
    {".", 47},      {"PERIOD", 47},  {"`", 50},      {"BACKQUOTE", 50}, {"ENTER", 36}, {"RETURN", 36},
    {"SPACE", 49},  {"LEFT", 123},   {"RIGHT", 124}, {"DOWN", 125},  {"UP", 126},      {"F1", 122},
    {"F2", 120},    {"F3", 99},      {"F4", 118},    {"F5", 96},     {"F6", 97},       {"F7", 98},
    {"F8", 100},    {"F9", 101},     {"F10", 109},   {"F11", 103},   {"F12", 111},     {"F13", 105},
    {"F14", 107},   {"F15", 113},    {"F16", 106},   {"F17", 64},    {"F18", 79},      {"F19", 80},
    {"F20", 90},
};

struct Modifier {
  std::string_view word;
  std::uint32_t bit;
};

constexpr Modifier kModifiers[] = {
    {"CTRL", kControl}, {"CONTROL", kControl}, {"ALT", kOption},     {"OPT", kOption},
    {"OPTION", kOption}, {"SHIFT", kShift},    {"CMD", kCommand},    {"COMMAND", kCommand},
    {"META", kCommand}, {"SUPER", kCommand},
};

// Unicode white space, as the stored text is trimmed.
std::string_view trim(std::string_view s) { return md::text::trim(s); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::optional<std::uint32_t> modifier(std::string_view word) {
  for (const Modifier& m : kModifiers)
    if (m.word == word) return m.bit;
  return std::nullopt;
}

// The page sends physical key codes (KeyA, Digit1, ArrowUp): one prefix
// goes before the lookup.
std::string_view unprefixed(std::string_view part) {
  if (part.rfind("KEY", 0) == 0) return part.substr(3);
  if (part.size() >= 5 && (part.rfind("DIGIT", 0) == 0 || part.rfind("ARROW", 0) == 0)) return part.substr(5);
  return part;
}

const Key* key_named(std::string_view name) {
  for (const Key& k : kKeys)
    if (k.name == name) return &k;
  return nullptr;
}

int bits(std::uint32_t m) {
  int n = 0;
  for (std::uint32_t b : {kCommand, kShift, kOption, kControl}) n += (m & b) ? 1 : 0;
  return n;
}

// A combination that could type text is refused: a function key goes
// alone, Space needs a modifier other than Shift, any other key two
// modifiers that are not just Shift and Option (they type characters).
bool acceptable(std::string_view name, std::uint32_t m) {
  if (name.size() > 1 && name[0] == 'F') return true;
  if (name == "SPACE") return bits(m) >= 1 && m != kShift;
  return bits(m) >= 2 && m != (kShift | kOption);
}

std::mutex g_problem_mutex;
std::optional<std::string> g_problem;

}  // namespace

ParsedShortcut parse_shortcut(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.empty()) return {};
  // Not translated: it quotes what the user wrote, which names keys in
  // English anyway.
  const std::string unknown = "Corvane doesn't know the shortcut \"" + std::string(whole) + "\".";
  std::uint32_t mods = 0;
  const Key* key = nullptr;
  std::size_t from = 0;
  for (;;) {
    const std::size_t plus = whole.find('+', from);
    const std::string part = upper(trim(whole.substr(from, plus == std::string_view::npos ? whole.npos : plus - from)));
    if (auto bit = modifier(part)) {
      mods |= *bit;
    } else {
      const Key* found = key_named(unprefixed(part));
      if (!found || key) return {std::nullopt, unknown};
      key = found;
    }
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  if (!key) return {std::nullopt, l10n::fill("Add a letter, a digit or another key to the shortcut.")};
  if (!acceptable(key->name, mods))
    return {std::nullopt,
            l10n::fill("Use at least two of Ctrl, Alt and Super, or a function key, so it can't get in the way of typing.")};
  return {Shortcut{key->code, mods}, std::nullopt};
}

std::size_t shortcut_key_names() { return std::size(kKeys); }

std::optional<std::string> shortcut_problem() {
  std::lock_guard lock(g_problem_mutex);
  return g_problem;
}

void set_shortcut_problem(std::optional<std::string> problem) {
  std::lock_guard lock(g_problem_mutex);
  g_problem = std::move(problem);
}

}  // namespace app
