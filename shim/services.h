// Text handed to the running app from outside: a second start of the app,
// `corvane-app --add-text TEXT` (TEXT "-" reads standard input, at most
// 1 MiB), reaches the running app as a GApplication command line; the
// text goes to the callback stored by cv_services, on the main thread. A
// refusal is written to the starting process's standard error, which
// then ends with status 1.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shim::services {

inline constexpr const char* kFlag = "--add-text";
inline constexpr std::size_t kLongest = 1 << 20;

// Handles a command line of the running app (the "command-line" signal).
// None when it is no --add-text start, which the app handles itself;
// otherwise the status the handler returns. A text read from standard
// input is answered later; its status replaces the one returned.
std::optional<int> add_text(GApplicationCommandLine* line);

// Hands `text` to the stored callback on the main thread: none when it
// was taken, else the refusal for the user.
std::optional<std::string> hand(std::string_view text);

}  // namespace shim::services
