// File access for the connect module: reading another app's configuration
// file without being fooled by what stands at its path, and replacing it
// without a moment where it is half-written.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/expected.h"

namespace connect::io {

struct Text {
  std::string bytes;
  unsigned mode = 0;  // permission bits of the file read
};

struct ReadError {
  bool missing = false;  // no file at the path
  std::string text;      // for "{e}"
};

// Reads a regular file of sane size. Anything else at the path (a folder, a
// pipe, a device) is refused without reading, so a planted pipe cannot hang
// the caller.
Expected<Text, ReadError> read_text(const std::filesystem::path& path);

// What must stand at the target just before the rename.
enum class Expect { Anything, Absent, Same };

// Writes `bytes` to a new hidden sibling, flushes it, gives it the target's
// permissions and renames it over the target. `Same` compares the target
// with `old`; `Absent` renames without replacing.
Expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                         Expect expect, std::string_view old = {});

}  // namespace connect::io
