/*
 * Runs the label search against a store opened in a temporary directory. The first test writes
 * rows straight into the day table, out of date order, and compares the dates returned; the second
 * drops that table and expects an error value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/labels_days.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Dates = std::vector<std::string>;

class DaysWithLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = testing_support::open_store(dir_ / "corvane.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store_.emplace(std::move(opened).value());
  }

  // The counts can stay 0 because the search reads only date and body.
  void day(const std::string& date, const std::string& body) {
    auto done = store_->db().run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, 1, 0, 0)",
                                 date, body);
    ASSERT_TRUE(done.ok()) << done.error().text();
  }

  Dates find(const std::string& label) {
    auto got = labels::days_with_labels(*store_, label);
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got : Dates{};
  }

  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // file.
  testing_support::TempDir dir_;
  std::optional<store::Store> store_;
};

TEST_F(DaysWithLabels, CoarseCaseInsensitiveSearchInDateOrder) {
  day("2026-03-05", "- [ ] Call Ann #WORK\n");
  day("2026-03-01", "- [ ] Plan #workshop\n");
  day("2026-03-03", "- [ ] Rest #home\n");
  day("2026-03-02", "`#work` in code\n");
  day("2026-03-04", "- [ ] Łódź #Łódź-trip\n");
  day("2026-03-06", "work without a hash\n");
  // "#workshop" matches because it begins with "#work", and the mention in code counts too;
  // 2026-03-06 has the word but no "#".
  EXPECT_EQ(find("work"), (Dates{"2026-03-01", "2026-03-02", "2026-03-05"}));
  EXPECT_EQ(find("Work"), (Dates{"2026-03-01", "2026-03-02", "2026-03-05"}));
  EXPECT_EQ(find("ŁÓDŹ-TRIP"), Dates{"2026-03-04"});
  EXPECT_EQ(find("none"), Dates{});
}

TEST_F(DaysWithLabels, DatabaseFailureIsAStoreError) {
  ASSERT_TRUE(store_->db().exec("DROP TABLE day").ok());
  auto got = labels::days_with_labels(*store_, "work");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), store::Error::Kind::Database);
}

}  // namespace
