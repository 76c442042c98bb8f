// The system's answers about the user and the machine: the first day of
// the week, the language and the device's name. Each is read afresh on
// every call, on the calling thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace shim::machine {

// 1 (Monday) to 7 (Sunday) for the time locale `name` ("" reads LC_ALL,
// LC_TIME and LANG as the C library does); none when no such locale is
// installed.
std::optional<int> first_weekday(const std::string& name);

// The PRETTY_HOSTNAME value of a machine-info file (shell-style quoting
// undone); none when the file or the key is missing or the value blank.
std::optional<std::string> pretty_hostname(const std::filesystem::path& machine_info);

// The device's name from `machine_info`, else the host name, else "Linux".
std::string computer_name(const std::filesystem::path& machine_info);

}  // namespace shim::machine
