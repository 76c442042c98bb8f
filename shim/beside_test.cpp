// Where a program finds the app's files that are not packed into it: beside
// itself when installed, in the build tree only when it runs from there.
#include "shim/beside.h"

#include <gtest/gtest.h>

#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(Beside, AnInstalledCopyFindsItsOwnFilesAndOnlyTheBuildTreeFallsBack) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "usr/bin");
  fs::create_directories(root / "usr/lib/corvane/web-extensions");
  fs::create_directories(root / "build/app/desktop");
  fs::create_directories(root / "build/web-extensions");
  // Shares its first letters with the tree's name, so a plain text prefix check would wrongly
  // accept it.
  fs::create_directories(root / "build-old/app/desktop");
  // A staged install satisfies both rules at once: it lies in the build tree and has its own
  // folder beside it. The installed folder must win.
  fs::create_directories(root / "build/stage/usr/bin");
  fs::create_directories(root / "build/stage/usr/lib/corvane/web-extensions");
  // Has no lib folder next to it and lies outside the tree, so neither rule applies.
  fs::create_directories(root / "opt/bin");
  const fs::path installed = "../lib/corvane/web-extensions";
  const fs::path tree = root / "build";
  const fs::path built = root / "build/web-extensions";
  const struct {
    const char* name;
    fs::path program;
    fs::path tree;
    // An empty path here means that find must report nothing.
    fs::path found;
  } cases[] = {
      {"installed", root / "usr/bin", tree, root / "usr/lib/corvane/web-extensions"},
      {"installed inside the build tree", root / "build/stage/usr/bin", tree,
       root / "build/stage/usr/lib/corvane/web-extensions"},
      {"run from the build tree", root / "build/app/desktop", tree, built},
      {"run from the build tree given with a trailing slash", root / "build/app/desktop", root / "build/", built},
      {"a folder whose name only begins like the tree", root / "build-old/app/desktop", tree, ""},
      {"installed without the folder", root / "opt/bin", tree, ""},
      {"a build without a tree", root / "opt/bin", "", ""},
      {"no program folder", "", tree, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shim::beside::find(c.program, installed, c.tree, built), c.found) << c.name;
  }
}

// Uses the real lookups, so the test program must itself lie inside the build tree.
TEST(Beside, ThisProgramRunsFromTheBuildTreeAndFindsItsCopies) {
  const fs::path here = shim::beside::program_folder();
  ASSERT_FALSE(here.empty());
  const fs::path extensions = shim::beside::web_extensions();
  EXPECT_EQ(extensions.filename(), "web-extensions");
  // The fallback path comes back unchecked, so only this line shows that the folder is real; the
  // extension has to be built before the test runs.
  EXPECT_TRUE(fs::exists(extensions / "corvane-page-channel.so")) << extensions;
  const fs::path sounds = shim::beside::sounds();
  EXPECT_EQ(sounds.filename(), "sounds");
  // Checks the shape of the path only, <group>/sounds; whether the sound files exist is not
  // tested.
  EXPECT_EQ(sounds.parent_path().filename(), CORVANE_GROUP);
}

}  // namespace
