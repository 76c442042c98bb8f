// Starting other programs from the app: by an argument list (never through
// a shell), detached in a session of their own, and reaped, so a program
// that outlives its caller never stays behind as a zombie.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Starts argv[0] (looked up on PATH when it holds no "/") with argv, the
// standard streams shared, and does not wait for it to end. The system's
// error text when it cannot be started: a missing program, or an argument
// holding a NUL (which would be cut short).
std::optional<std::string> start_detached(const std::vector<std::string>& argv);

// The executable `name` on PATH; none when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace app
