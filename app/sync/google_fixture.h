// What the Google command tests share: the sync commands installed once,
// the fake Google program (FAKE_GOOGLE_PROGRAM) started for each test and
// aimed at, and every seam put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "app/sync/google_access.h"
#include "app/sync/keyring.h"
#include "app/testing/fake_google.h"
#include "google/seams.h"

namespace app::testing {

class GoogleCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.aim_here(); }
  void TearDown() override {
    app::secrets::use_keyring(nullptr);
    google::set_trusted_ca_for_testing("");
    app::sync::set_google_endpoints(google::Endpoints::google());
    app::sync::set_google_client(std::nullopt);
  }
  FakeGoogle fake{FAKE_GOOGLE_PROGRAM, FakeGoogle::kClient};
};

}  // namespace app::testing
