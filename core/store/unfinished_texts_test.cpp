// The unfinished list's texts, read from plain task lines and the task
// rows, are the texts of the full reading's open tasks, day by day: checked
// on random pages full of the things that change a line's text (code,
// links, emphasis, escapes, quotes, nesting), and on pages written behind
// the rows' back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/md/md.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/random_pages.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

using testing_support::random_task_page;

// The texts as the full list gives them.
std::string full_list(store::Store& s, const char* from, const char* to) {
  auto days = s.unfinished(from, to);
  EXPECT_TRUE(days.ok());
  std::string out;
  if (!days) return out;
  for (const auto& day : *days) {
    out += day.date + "\n";
    for (const auto& t : day.tasks) out += "  " + t.text + "\n";
  }
  return out;
}

std::string text_list(store::Store& s, const char* from, const char* to) {
  auto days = s.unfinished_texts(from, to);
  EXPECT_TRUE(days.ok());
  std::string out;
  if (!days) return out;
  for (const auto& day : *days) {
    out += day.date + "\n";
    for (const auto& t : day.texts) out += "  " + t + "\n";
  }
  return out;
}

class UnfinishedTexts : public ::testing::Test {
 protected:
  TzScope tz_{"UTC"};
  ClockScope clock_{kNow * 1000};
  LangScope lang_{l10n::Lang::English};
};

TEST_F(UnfinishedTexts, SameAsTheFullList) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 50; ++round) {
    TempStore db;
    for (int d = 1; d <= 12; ++d) {
      const std::string date = "2024-04-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
      ASSERT_TRUE(testing_support::put_day(db.store(), date, random_task_page(rng, round % 4 != 0)));
    }
    for (auto [from, to] : {std::pair{"2024-04-01", "2024-04-30"}, std::pair{"2024-04-03", "2024-04-05"}})
      EXPECT_EQ(text_list(db.store(), from, to), full_list(db.store(), from, to)) << "round " << round;
  }
}

TEST_F(UnfinishedTexts, PagesWrittenBehindTheRowsAreReadInFull) {
  struct Case {
    const char* name;
    const char* mirrored;
    const char* written;
  };
  const Case cases[] = {
      {"retyped", "- [ ] Call Anna\n", "- [ ] Call Bob\n"},
      {"ticked", "- [ ] Call\n- [ ] Buy\n", "- [x] Call\n- [ ] Buy\n"},
      {"unticked", "- [x] Call\n", "- [ ] Call\n"},
      {"a line more", "- [ ] Call\n", "- [ ] Call\n- [ ] Buy\n"},
      {"swapped", "- [ ] Call\n- [ ] Buy\n", "- [ ] Buy\n- [ ] Call\n"},
  };
  for (const auto& c : cases) {
    TempStore db;
    ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", c.mirrored));
    ASSERT_TRUE(db.db().run("UPDATE day SET body = ?1, open = 2 WHERE date = '2024-05-01'", std::string(c.written)));
    EXPECT_EQ(text_list(db.store(), "2024-05-01", "2024-05-01"), full_list(db.store(), "2024-05-01", "2024-05-01"))
        << c.name;
  }
}

}  // namespace
