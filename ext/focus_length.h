// Where the Focus widget keeps the length it offers: one small file of the
// widget's own, not the shared database, so no other program sees it.
// Linux form: $XDG_STATE_HOME/<group>/focus-minutes (XDG_STATE_HOME
// defaulting to $HOME/.local/state), replaced whole by a temporary file and
// a rename so a reader never meets half a number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ext {

// None when neither XDG_STATE_HOME nor HOME names a folder.
std::optional<std::filesystem::path> focus_length_path();
// The stored whole number; none when the file is missing or holds
// anything else.
std::optional<std::int64_t> read_focus_length(const std::filesystem::path& file);
// False when the folder or the file cannot be written.
bool write_focus_length(const std::filesystem::path& file, std::int64_t minutes);

}  // namespace ext
