#include "app/commands/dock_icon.h"

#include <gtest/gtest.h>

#include "app/testing/commands.h"

#include <string>
#include <vector>

namespace {

TEST(DockIcon, AppliesEachChangeOnceAndNeverPassesAnUnsafeId) {
  struct Step {
    const char* id;
    std::vector<std::string> icons;  // what reached the platform by then
  };
  const std::string n = "dock_icon night", own = "dock_icon ", d = "dock_icon Dawn2";
  const std::vector<Step> steps = {
      {"", {}},                                // nothing applied yet: nothing to do
      {"night", {n}},                          // an icon look by its name
      {"night", {n}},                          // the same again costs nothing
      {"bamboo", {n, own}},                    // the app's own icon
      {"Dawn2", {n, own, d}},                  // letters and digits pass
      {"../night", {n, own, d, own}},          // never looked up
      {"a/b", {n, own, d, own, own}},
      {"a b", {n, own, d, own, own, own}},
      {"n.png", {n, own, d, own, own, own, own}},
      {"", {n, own, d, own, own, own, own, own}},
  };
  app::forget_dock_icon();
  app::testing::RecordingPlatform platform;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id);
    app::apply_dock_icon(platform, step.id);
    EXPECT_EQ(platform.calls, step.icons);
  }
  app::forget_dock_icon();
}

}  // namespace
