// Two devices syncing through the Drive carrier on the fake Google, each
// with its own sign-in: random edits and rounds while access tokens are
// withdrawn every few requests and Google answers 429 and 5xx now and
// then. Rounds may fail on the way; once the trouble stops, both devices
// hold the same merged state (every register alike) and show the same
// pages and task rows, and no name in Drive keeps two copies.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/round/round.h"
#include "core/testing/devices.h"
#include "core/testing/store_fixture.h"
#include "google/drive.h"
#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/seams.h"

namespace {

using google::fake::Rule;
using testing_support::TempStore;

constexpr char kClient[] = "1234-fake.apps.example";

std::array<std::uint8_t, 32> account_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), std::uint8_t{7});
  return k;
}

void no_sleep(std::chrono::microseconds) {}

// Every merged register (kind, uid, field, value), in key order.
std::string registers(store::Connection& db) {
  auto q = db.prepare("SELECT kind || ' ' || uid || ' ' || field || ' ' || val FROM sync_reg ORDER BY kind, uid, field");
  EXPECT_TRUE(q.ok());
  auto rows = q->texts();
  EXPECT_TRUE(rows.ok());
  std::string all;
  for (const std::string& r : *rows) all += r + "\n";
  return all;
}

class DevicesOnDrive : public ::testing::Test {
 protected:
  DevicesOnDrive() {
    setenv("no_proxy", "127.0.0.1", 1);
    corvane::sync::set_pauses_for_testing(false);
    // Retries are not slept; the clock and the random source stay real
    // (the devices need their own ids and nonces).
    google::set_sleep_for_testing(no_sleep);
    fake.add_client(kClient, "");
  }
  ~DevicesOnDrive() override {
    google::set_sleep_for_testing(nullptr);
    corvane::sync::set_pauses_for_testing(true);
  }

  google::Drive drive_for(const std::string& refresh) {
    google::Token t;
    t.access_token = google::Secret::of_text(fake.grant(refresh));
    t.refresh_token = google::Secret::of_text(refresh);
    t.expires_at = google::now() + 3600;
    google::Grant grant{kClient, {}, t.to_json(), nullptr};
    return google::Drive(std::move(grant), fake.endpoints(), google::fake::quick_policy(), fake.ca_pem());
  }

  google::fake::Google fake;
};

TEST_F(DevicesOnDrive, RandomEditsAndRoundsConvergeThroughTrouble) {
  const auto key = account_key();
  google::Drive drive_a = drive_for("1//device-a");
  google::Drive drive_b = drive_for("1//device-b");
  TempStore a, b;
  auto on = a->sync_on(drive_a, "google", "ann@example.com", "Laptop", key, true);
  ASSERT_TRUE(on.ok()) << on.error().text();
  ASSERT_TRUE(a->sync_run(drive_a, key).ok());
  on = b->sync_on(drive_b, "google", "ann@example.com", "Phone", key, false);
  ASSERT_TRUE(on.ok()) << on.error().text();

  struct Side {
    TempStore* store;
    google::Drive* drive;
  };
  const std::array<Side, 2> sides = {Side{&a, &drive_a}, Side{&b, &drive_b}};
  const std::array<const char*, 3> dates = {"2026-03-02", "2026-03-03", "2026-03-04"};
  std::mt19937 random(44);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int failed_rounds = 0;

  for (int step = 0; step < 24; ++step) {
    const Side& side = sides[static_cast<std::size_t>(pick(2))];
    const char* date = dates[static_cast<std::size_t>(pick(3))];
    if (pick(3) > 0) {
      ASSERT_TRUE((*side.store)->add_task(date, "Task " + std::to_string(step), {}).ok());
    } else {
      auto day = (*side.store)->day(date);
      if (day.ok() && !day->tasks.empty()) {
        const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(day->tasks.size())));
        (void)(*side.store)->set_done(date, i, day->tasks[i].text, !day->tasks[i].done);
      }
    }
    // Trouble: every token withdrawn every few steps, and some requests
    // refused for a while (each retried by the request layer).
    if (step % 3 == 0) fake.expire_access_tokens();
    switch (pick(4)) {
      case 0:
        fake.script(Rule{"", "/drive/v3/files", 1, google::fake::error_reply(503, "backendError")});
        break;
      case 1: {
        google::fake::Reply slow_down = google::fake::error_reply(429, "rateLimitExceeded");
        slow_down.headers.emplace_back("Retry-After", "1");
        fake.script(Rule{"", "/upload", 1, slow_down});
        break;
      }
      case 2:
        fake.script(Rule{"GET", "/drive/v3/files/", 2, google::fake::error_reply(500, "")});
        break;
      default:
        break;
    }
    if (!(*side.store)->sync_run(*side.drive, key).ok()) ++failed_rounds;
  }

  fake.clear_scripts();
  std::string seen_a, seen_b, shown_a, shown_b;
  for (int pass = 0; pass < 6; ++pass) {
    for (const Side& side : sides) {
      auto report = (*side.store)->sync_run(*side.drive, key);
      ASSERT_TRUE(report.ok()) << report.error().text();
    }
    seen_a = registers(a.db());
    seen_b = registers(b.db());
    shown_a = testing_support::visible(a.db());
    shown_b = testing_support::visible(b.db());
    if (seen_a == seen_b && shown_a == shown_b) break;
  }
  EXPECT_EQ(seen_a, seen_b);
  // The same pages and task rows on both, every task shown once.
  EXPECT_EQ(shown_a, shown_b);
  for (int step : {0, 23}) {
    const std::string row = "'Task " + std::to_string(step) + "'";
    const std::size_t at = shown_a.find(row);
    EXPECT_NE(at, std::string::npos) << row;
    EXPECT_EQ(shown_a.find(row, at + 1), std::string::npos) << row;
  }
  EXPECT_NE(seen_a.find("Task 23"), std::string::npos);
  EXPECT_NE(seen_a.find("Task 0"), std::string::npos);

  std::map<std::string, int> copies;
  for (const auto& f : fake.files()) ++copies[f.name];
  for (const auto& [name, n] : copies) EXPECT_EQ(n, 1) << name;
  EXPECT_TRUE(copies.contains("manifest.cvn"));
  // Both sign-ins were renewed along the way.
  EXPECT_GT(fake.count("POST", "/token"), 2u);
  RecordProperty("failed_rounds", failed_rounds);
}

}  // namespace
