// The global shortcut as the user writes it ("Ctrl+Alt+K"): parsed into a
// physical key and a modifier mask, and the last problem with it (a parse
// or a registration that failed), kept in memory for the settings window.
//
// Key codes and modifier bits follow the classic Mac keyboard's numbering,
// which names physical keys independently of the layout; the desktop shell
// turns them into the display's own key codes when it grabs the key.
//
// Parsing is pure; the problem slot may be used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::uint32_t kCommand = 256;
inline constexpr std::uint32_t kShift = 512;
inline constexpr std::uint32_t kOption = 2048;
inline constexpr std::uint32_t kControl = 4096;

struct Shortcut {
  std::uint32_t key = 0;        // the physical key's code
  std::uint32_t modifiers = 0;  // kCommand | kShift | kOption | kControl
  bool operator==(const Shortcut&) const = default;
};

// No shortcut (an empty text), a shortcut, or the sentence saying why the
// text is not one.
struct ParsedShortcut {
  std::optional<Shortcut> shortcut;
  std::optional<std::string> error;
};

ParsedShortcut parse_shortcut(std::string_view text);

// The number of key names the parser knows.
std::size_t shortcut_key_names();

// The sentence of the last failed parse or registration; none when the
// last one went well.
std::optional<std::string> shortcut_problem();
void set_shortcut_problem(std::optional<std::string> problem);

}  // namespace app
