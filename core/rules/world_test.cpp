/*
 * Pins the world tables and their lookups: exact ids, the listing order, the slots in use, and the
 * step counts where a new place begins.
 */
#include "core/rules/world.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(World, FindsExactIdsOnly) {
  ASSERT_NE(world::find("crown"), nullptr);
  EXPECT_EQ(world::find("crown")->name, "Bamboo crown");
  EXPECT_EQ(world::find("crown")->cost, 600u);
  for (const char* other : {"Crown", "crown ", "", "crow", "crowns"}) EXPECT_EQ(world::find(other), nullptr) << other;
  // Compares addresses, not contents, so `find` must return the table's own row; a repeated id
  // would fail here, as the first match wins.
  for (const auto& item : world::catalogue()) EXPECT_EQ(world::find(item.id), &item);
}

TEST(World, CatalogueKeepsItsListingOrder) {
  const auto& c = world::catalogue();
  std::string ids;
  for (const auto& item : c) ids += std::string(item.id) + " ";
  EXPECT_EQ(ids,
            "flower scarf lantern stones glasses straw pond bow tea leafcap blossom shades fireflies towel kite "
            "beanie snowpanda bell crown telescope ");
  std::set<std::string_view> kinds;
  for (const auto& item : c) kinds.insert(item.kind);
  EXPECT_EQ(kinds, (std::set<std::string_view>{"face", "garden", "head", "neck"}));
  // The first day's wares.
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].place == 0, i < 5) << c[i].id;
}

TEST(World, PlaceReachedBySteps) {
  // Tries both sides of a threshold (4 and 5, 199 and 200), and 5000 to show that the last place
  // has no upper end.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "Bamboo Valley"}, {4, "Bamboo Valley"}, {5, "Misty Bridge"}, {15, "Tea Terraces"},
      {199, "Cloud Temple"}, {200, "Star Peak"}, {5000, "Star Peak"}};
  for (const auto& [steps, name] : cases) EXPECT_EQ(world::places()[world::region(steps)].name, name) << steps;
}

}  // namespace
