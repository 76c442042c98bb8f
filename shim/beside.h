// The app's own files that are not packed into the program: the page
// channel's web extension and the sound files. An installed program finds
// them beside itself (bin/ → ../lib/<group>/web-extensions and
// ../share/<group>/sounds), so a copy installed under any prefix, or moved
// with its folders, still finds its own. A program run from the build tree
// finds the build tree's copies instead; any other program finds none.
#pragma once

#include <filesystem>

namespace shim::beside {

// The folder of the running program; empty when it cannot be read.
std::filesystem::path program_folder();

// `installed` (relative to the program's folder `program`) when that is a
// folder; else `built` when the program lies inside the build tree `tree`;
// else empty.
std::filesystem::path find(const std::filesystem::path& program, const std::filesystem::path& installed,
                           const std::filesystem::path& tree, const std::filesystem::path& built);

// The folders of this program, by the rule above.
std::filesystem::path web_extensions();
std::filesystem::path sounds();

}  // namespace shim::beside
