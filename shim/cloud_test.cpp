/*
 * Pins the fixed answers of the cloud functions, null paths included, and checks that
 * cv_coordinate runs its body exactly once for every mode tried.
 */
#include <gtest/gtest.h>

#include "shim/cv.h"

namespace {

TEST(Cloud, ThereIsNoCloudAndAccessIsNeverCoordinated) {
  EXPECT_FALSE(cv_icloud_on());
  EXPECT_EQ(cv_icloud_container(), nullptr);
  EXPECT_FALSE(cv_cloud_fetch("/tmp"));
  EXPECT_FALSE(cv_cloud_fetch(nullptr));
  cv_cloud_ping("/tmp", "device");
  cv_cloud_ping(nullptr, "device");
  for (const int32_t mode : {0, 1, 2, 7}) {
    int runs = 0;
    EXPECT_EQ(cv_coordinate("/tmp/x", mode, &runs, [](void* c) { ++*static_cast<int*>(c); }), 0) << mode;
    EXPECT_EQ(runs, 1) << "the body runs at once, on this thread";
  }
}

}  // namespace
