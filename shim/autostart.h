// The login item on Linux desktops: an XDG autostart entry,
// "<config>/autostart/<group>.desktop", which the desktop session starts at
// login. The entry is ours alone; a user's own entry of that name that is
// hidden or disabled counts as off.
#pragma once

#include <filesystem>
#include <optional>

namespace shim::autostart {

// $XDG_CONFIG_HOME/autostart (an absolute value only), else
// $HOME/.config/autostart; none without either.
std::optional<std::filesystem::path> folder();

// The entry's path in `folder`.
std::filesystem::path entry(const std::filesystem::path& folder);

// 1 when an entry is there and not hidden or disabled, else 0.
int status(const std::filesystem::path& folder);

// Writes (on) or removes (off) the entry that starts `program`. False when
// the system refuses, or when the program's path cannot be written in an
// entry (a line break in it, or bytes that are not UTF-8); nothing changes
// then.
bool set(const std::filesystem::path& folder, bool on, const std::filesystem::path& program);

// The Exec value that starts `program` with no arguments, quoted and
// escaped as desktop entries require; none when it cannot be written.
std::optional<std::string> exec_line(const std::filesystem::path& program);

// The login item of the running program, as the desktop app's platform
// offers it: status(folder()) (0 without a home folder); set() for the
// program's own executable; the folder opened in the file manager
// (made first, so there is something to open).
int login_status();
bool login_set(bool on);
void open_login_settings();

}  // namespace shim::autostart
