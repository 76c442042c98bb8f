// The store operations that the command-line tool uses: search over every
// day, adding one task as typed, reading one kept version, the purge
// warning and exporting into a new folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/rules/place.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ClockScope;
using testing_support::TempStore;
using testing_support::TzScope;

// Members are built in the order they are declared, so the zone and the clock are already fixed
// when the store is created, and both outlive it.
class ToolReads : public ::testing::Test {
 protected:
  TzScope zone_{"UTC"};
  ClockScope clock_{1709294400000};  // 2024-03-01 12:00 UTC
  TempStore db_;
};

TEST_F(ToolReads, SearchCoversEveryDayAndState) {
  ASSERT_TRUE(db_->add_task("2024-02-01", "Buy milk", {}));
  ASSERT_TRUE(db_->add_task("2024-03-05", "Milk the cow", {}));
  auto day = db_->day("2024-02-01");
  ASSERT_TRUE(db_->set_done("2024-02-01", 0, "Buy milk", true));
  auto hits = db_->search("milk");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  // The later day comes first although its task was added second. "Milk the cow" shows that case
  // does not matter, and the other hit that a finished task is still found.
  EXPECT_EQ((*hits)[0].date, "2024-03-05");
  EXPECT_EQ((*hits)[1].date, "2024-02-01");
  EXPECT_TRUE(db_->search("nothing like it")->empty());
}

TEST_F(ToolReads, AddTaskKeepsTheTextAsTyped) {
  store::Extras extras;
  // 900 minutes after midnight is 15:00, for 30 minutes. The planned time comes from here alone:
  // the "tomorrow 15:00 #work" in the text must stay in it unread.
  extras.planned = std::pair<std::int64_t, std::int64_t>{900, 30};
  auto day = db_->add_task("2024-03-01", "Call mum tomorrow 15:00 #work", extras);
  ASSERT_TRUE(day);
  ASSERT_EQ(day->tasks.size(), 1u);
  EXPECT_EQ(day->tasks[0].text, "Call mum tomorrow 15:00 #work");
  EXPECT_EQ(day->tasks[0].start, 900);
  // Two spaces count as no text, so the add is refused.
  EXPECT_EQ(db_->add_task("2024-03-01", "  ", {}).error().text(), "Write what needs doing first.");
}

TEST_F(ToolReads, RevisionReadsOneKeptVersion) {
  ASSERT_TRUE(db_->add_task("2024-03-01", "One", {}));
  ASSERT_TRUE(db_->add_task("2024-03-01", "Two", {}));
  auto kept = db_->revisions("2024-03-01");
  ASSERT_TRUE(kept);
  ASSERT_FALSE(kept->empty());
  // The last entry of the list is the page as the first add left it, so it holds "One" and not yet
  // "Two".
  auto first = db_->revision("2024-03-01", kept->back().rev);
  ASSERT_TRUE(first);
  EXPECT_NE(first->body.find("One"), std::string::npos);
  EXPECT_EQ(first->body.find("Two"), std::string::npos);
  EXPECT_GT(first->at, 0);
  // A well-formed day with an unknown version and a malformed day get different messages.
  EXPECT_EQ(db_->revision("2024-03-01", 99).error().text(), "That version is not kept any more.");
  EXPECT_EQ(db_->revision("March", 1).error().text(), "\"March\" is not a date. Use YYYY-MM-DD.");
}

TEST(PurgeNotice, NothingOrTheWarning) {
  EXPECT_EQ(store::purge_notice(0), "There is nothing removed to delete.");
  // Only the first 44 and 37 characters are compared: enough to check the count and the singular
  // or plural wording, while the rest of the warning is left open.
  EXPECT_EQ(store::purge_notice(3).substr(0, 44), "These 3 tasks will be deleted for good. This");
  EXPECT_EQ(store::purge_notice(1).substr(0, 37), "This task will be deleted for good. T");
}

TEST_F(ToolReads, ExportToWritesANewFolderOfDays) {
  for (const char* date : {"2024-02-27", "2024-02-28", "2024-02-29"})
    ASSERT_TRUE(db_->add_task(date, "Task", {}));
  testing_support::TempDir out;
  auto made = db_->export_to(out.path(), "2024-02-01", "2024-02-29");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ((*made)["days"], 3);
  const fs::path folder = (*made)["folder"].get<std::string>();
  // The folder is named after today, which the fixture's clock sets to 2024-03-01, and not after
  // the days asked for.
  EXPECT_EQ(folder, out.path() / "Corvane export 2024-03-01");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  // Three days give four entries: the folder holds one more than a file per day.
  EXPECT_EQ(files, 4u);
  EXPECT_EQ(db_->export_to(out.path(), "2020-01-01", "2020-01-02").error().text(),
            "There is nothing to export on those days.");
}

TEST(PlaceLine, NameAndAddressOnOneLine) {
  auto line = [](const char* name, const char* address) {
    place::Place p;
    p.name = name;
    p.address = address;
    return p.line();
  };
  // An address that already begins with the name is shown alone, so the name does not appear
  // twice. The other cases join both with a comma, or use the one part that is not empty.
  EXPECT_EQ(line("Cafe Bloom", "Cafe Bloom, Main Street 5"), "Cafe Bloom, Main Street 5");
  EXPECT_EQ(line("Office", "Main Street 5"), "Office, Main Street 5");
  EXPECT_EQ(line("Office", ""), "Office");
  EXPECT_EQ(line("", "Main Street 5"), "Main Street 5");
}

}  // namespace
