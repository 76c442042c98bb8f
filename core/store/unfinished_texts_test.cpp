// The unfinished list's texts, read from plain task lines and the task
// rows, are the texts of the full reading's open tasks, day by day: checked
// on random pages full of the things that change a line's text (code,
// links, emphasis, escapes, quotes, nesting), and on pages written behind
// the rows' back.
#include <gtest/gtest.h>
#include <sqlite3.h>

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
namespace unfinished_texts_test {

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

// Only the open rows confirm a page's lines: finished lines are read from
// the page alone, and rows changed behind the page's back (as sync or
// another program may leave them) send the page to the full reading.
TEST_F(UnfinishedTexts, RowsOrDoneLinesChangedBehindTheirBackGiveTheFullListsAnswer) {
  struct Case {
    const char* name;
    const char* mirrored;
    const char* written;  // the page then stored without its rows
    const char* rows;     // then done to its rows, behind the page
  };
  const Case cases[] = {
      {"a done line more", "- [ ] Call\n", "- [ ] Call\n- [x] Buy\n", ""},
      {"a done line more first", "- [ ] Call\n", "- [x] Buy\n- [ ] Call\n", ""},
      {"a done line less", "- [x] Buy\n- [ ] Call\n", "- [ ] Call\n", ""},
      {"a done line retyped", "- [x] Buy\n- [ ] Call\n", "- [x] Sell\n- [ ] Call\n", ""},
      {"a row ticked", "- [ ] Call\n- [ ] Buy\n", "", "UPDATE task SET done_at = 1 WHERE pos = 1"},
      {"a row unticked", "- [x] Call\n- [ ] Buy\n", "", "UPDATE task SET done_at = NULL WHERE pos = 0"},
      {"a row removed", "- [ ] Call\n- [ ] Buy\n", "", "UPDATE task SET removed_at = 1 WHERE pos = 0"},
      {"a row retyped", "- [ ] Call\n- [ ] Buy\n", "", "UPDATE task SET text = 'Sell' WHERE pos = 1"},
      {"a row moved", "- [ ] Call\n- [ ] Buy\n", "", "UPDATE task SET pos = 5 WHERE pos = 1"},
      {"rows doubled", "- [ ] Call\n- [ ] Buy\n", "", "UPDATE task SET pos = 0 WHERE pos >= 0"},
      {"rows gone", "- [ ] Call\n- [ ] Buy\n", "", "DELETE FROM task WHERE pos >= 0"},
      {"a row of another day", "- [ ] Call\n", "", "UPDATE task SET date = '2024-05-02' WHERE pos >= 0"},
  };
  for (const auto& c : cases) {
    TempStore db;
    ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", c.mirrored));
    ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-02", "- [ ] Other\n"));
    if (*c.written) {
      ASSERT_TRUE(db.db().run("UPDATE day SET body = ?1, open = 2 WHERE date = '2024-05-01'", std::string(c.written)));
    }
    if (*c.rows) {
      ASSERT_TRUE(db.db().run(std::string(c.rows) + " AND date = '2024-05-01'"));
    }
    EXPECT_EQ(text_list(db.store(), "2024-05-01", "2024-05-02"), full_list(db.store(), "2024-05-01", "2024-05-02"))
        << c.name;
  }
}

// Once each day's open texts are remembered, the list reads neither the
// table of every task ever written nor the pages: only the remembered
// texts, in their own order.
TEST_F(UnfinishedTexts, RememberedDaysAreReadWithoutTheirTasksOrPages) {
  TempStore db;
  for (int d = 1; d <= 9; ++d)
    ASSERT_TRUE(testing_support::put_day(db.store(), "2024-04-0" + std::to_string(d), "- [ ] Call\n- [x] Buy\n"));
  auto list = db.open_again();  // holding only what the list prepares
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->unfinished_texts("0001-01-01", "2024-05-10"));
  std::vector<std::string> reads;
  for (sqlite3_stmt* q = sqlite3_next_stmt(list->db().raw(), nullptr); q; q = sqlite3_next_stmt(list->db().raw(), q)) {
    const std::string sql = sqlite3_sql(q);
    if (sql.find("sqlite_master") != std::string::npos) continue;
    if (sql.find("open_text_month") == std::string::npos && sql.find("FROM day") == std::string::npos &&
        sql.find("FROM task") == std::string::npos)
      continue;
    auto plan = list->db().prepare_once("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan) << sql;
    std::string steps;
    while (*plan->step()) steps += plan->text(3) + "; ";
    reads.push_back(sql + " => " + steps);
  }
  ASSERT_EQ(reads.size(), 1u);
  for (const auto& read : reads) {
    EXPECT_EQ(read.find("FROM task"), std::string::npos) << read;
    EXPECT_EQ(read.find("body"), std::string::npos) << read;
    EXPECT_NE(read.find("SEARCH open_text_month USING PRIMARY KEY"), std::string::npos) << read;
    EXPECT_EQ(read.find("TEMP B-TREE"), std::string::npos) << read;
  }
}

}  // namespace unfinished_texts_test
}  // namespace
