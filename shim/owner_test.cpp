#include <gtest/gtest.h>

#include "core/testing/support.h"
#include "shim/cv.h"

namespace {

TEST(Owner, WithoutPolkitTheCheckCannotBeAsked) {
  testing_support::EnvScope bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-system-bus");
  EXPECT_EQ(cv_confirm_owner("Show the recovery words"), -1);
}

}  // namespace
