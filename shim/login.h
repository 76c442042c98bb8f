// The login item: an XDG autostart entry that starts the app with
// --autostart; a start with that first argument is a start at login.
#pragma once

#include <string>
#include <vector>

namespace shim::login {

inline constexpr const char* kFlag = "--autostart";

// Whether a process with these arguments (argv[0] first) was started by
// the autostart entry.
bool started_at_login(const std::vector<std::string>& argv);

// This process's arguments, from /proc/self/cmdline.
std::vector<std::string> own_arguments();

}  // namespace shim::login
