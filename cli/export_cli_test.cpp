// `corvane export FROM TO` prints the days as JSON: sorted members, two
// spaces a level, one member or element a line. The moments tasks were
// added are in it, so the clock is set.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/testing/captured.h"
#include "core/testing/support.h"

namespace {

using cli_testing::run_captured;

// 2031-01-01 09:00:00 UTC.
constexpr std::int64_t kNine = 1925024400;

TEST(Export, PrettyPrintedWithSortedMembers) {
  testing_support::TempDir dir;
  testing_support::EnvScope db("CORVANE_DB", (dir / "corvane.sqlite").string());
  testing_support::TzScope zone("UTC");
  testing_support::ClockScope clock(kNine * 1000);
  ASSERT_TRUE(run_captured({"add", "-d", "2031-01-02", "--literal", "Second"}).status);
  auto ran = run_captured({"export", "2031-01-02", "2031-01-02"});
  ASSERT_TRUE(ran.status) << ran.status.error().text();
  const auto value = nlohmann::json::parse(ran.out);
  EXPECT_EQ(ran.out, value.dump(2) + "\n");
  EXPECT_EQ(value["days"][0]["tasks"][0]["added_at"], kNine);
  EXPECT_EQ(value["days"][0]["body"], "- [ ] Second\n");
  const std::string start = "{\n  \"days\": [\n    {\n      \"body\": \"- [ ] Second\\n\",\n      \"date\": \"2031-01-02\",\n";
  EXPECT_EQ(ran.out.substr(0, start.size()), start);
  EXPECT_NE(ran.out.find("\n      \"removed\": [],\n"), std::string::npos);
}

}  // namespace
