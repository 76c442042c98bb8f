// Starting other programs from the app: by an argument list (never through
// a shell), detached in a session of their own, and reaped, so a program
// that outlives its caller never stays behind as a zombie.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shim {

// Starts argv[0] (looked up on PATH when it holds no "/") with argv, the
// standard streams shared, and does not wait for it to end. The system's
// error text when it cannot be started: a missing program, or an argument
// holding a NUL (which would be cut short).
std::optional<std::string> start_detached(const std::vector<std::string>& argv);

// Opens `link` with the desktop's opener (xdg-open), started as above.
// The link must begin with a scheme ("https:", "file:"): the opener reads
// a leading "-" as an option of its own. The error text when the link is
// refused or the opener cannot be started. Callers decide which schemes
// they allow; this is the one way every part of the app opens a link.
// Without xdg-open on PATH, the error says so and names its package.
std::optional<std::string> open_link(std::string_view link);

// True when `text` begins with a URL scheme and a colon.
bool has_scheme(std::string_view text);

// "file://" and the absolute `path`, its bytes percent-encoded where a URL
// needs it.
std::string file_url(const std::filesystem::path& path);

// The executable `name` on PATH; none when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace shim
