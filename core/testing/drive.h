// A drive for tests that pull a sync folder's drive out from under it: a
// folder of its own bound over an empty mount point, in a private mount
// namespace so nothing outside the test sees it.
#pragma once

#include <filesystem>
#include <string>

#include "core/testing/support.h"

namespace testing_support {

// Why mounts can't be made here, or nothing once this process has a
// private mount namespace of its own (made on the first call).
std::string private_mounts();

// The drive: `stick` bound over `mount_point` while `mounted`.
struct Drive {
  TempDir dir;
  std::filesystem::path stick = dir.path() / "stick";
  std::filesystem::path mount_point = dir.path() / "media";
  bool mounted = false;

  Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;
  // A lazy unmount, as a drive pulled out leaves files open on it.
  void pull_out();
  ~Drive() { pull_out(); }
};

}  // namespace testing_support
