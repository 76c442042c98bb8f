/*
 * Finds folders relative to the running executable. Each public lookup builds an installed path
 * and a build-tree path and lets find choose. The installed folder wins even inside the build
 * tree, so a staged copy uses its own files.
 */
#include "shim/beside.h"

#include <system_error>

#ifndef CORVANE_BUILD_TREE
#define CORVANE_BUILD_TREE ""
#endif

namespace fs = std::filesystem;

namespace shim::beside {

namespace {

// Whether `inner` is `outer` or lies below it, both as the file system has
// them (symbolic links followed).
bool within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec || b.empty()) return false;
  auto i = a.begin();
  // Compares whole path components, not text, so /x/build-old does not count as lying in /x/build.
  for (auto o = b.begin(); o != b.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == a.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

fs::path program_folder() {
  std::error_code ec;
  // The kernel's link names the executable whatever argv[0] or the working directory is.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

fs::path find(const fs::path& program, const fs::path& installed, const fs::path& tree, const fs::path& built) {
  if (program.empty()) return {};
  std::error_code ec;
  // Resolves ".." by text alone: /usr/bin with ../lib/x gives /usr/lib/x.
  const fs::path here = (program / installed).lexically_normal();
  if (fs::is_directory(here, ec)) return here;
  // Unlike the installed folder, `built` is returned without checking that it exists.
  if (!tree.empty() && within(program, tree)) return built;
  return {};
}

fs::path web_extensions() {
  const fs::path tree = CORVANE_BUILD_TREE;
  return find(program_folder(), fs::path("..") / "lib" / CORVANE_GROUP / "web-extensions", tree,
              tree.empty() ? fs::path() : tree / "web-extensions");
}

fs::path sounds() {
  const fs::path tree = CORVANE_BUILD_TREE;
  return find(program_folder(), fs::path("..") / "share" / CORVANE_GROUP / "sounds", tree,
              tree.empty() ? fs::path() : tree / "share" / CORVANE_GROUP / "sounds");
}

}  // namespace shim::beside
