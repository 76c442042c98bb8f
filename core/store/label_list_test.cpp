/*
 * Checks how the Store lists, colours, orders and searches labels. The tests plant task pages with
 * put_day and the raw setting with store_list, call a Store operation, then compare its answer and
 * often the raw JSON read back by stored_list. The two can differ, since a listing replaces a bad
 * colour in its answer without writing it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace label_list_test {

using labels::Label;
using testing_support::put_day;
using Labels = std::vector<Label>;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

class LabelList : public testing_support::StoreTest {
 protected:
  LabelList() : StoreTest("UTC", kNow * 1000) {}
  Labels listed() {
    auto got = s().labels();
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : Labels{};
  }
  // Writes the setting past the Store, so that bad names, bad colours and broken JSON can be
  // planted.
  void store_list(const std::string& json) {
    ASSERT_TRUE(db_.db().run("INSERT OR REPLACE INTO setting(key, value) VALUES('labels', ?1)", json));
  }
  std::string stored_list() {
    auto q = db_.db().prepare_once("SELECT value FROM setting WHERE key = 'labels'");
    return *q->step() ? q->text(0) : "(none)";
  }
};

TEST_F(LabelList, DefaultColoursComeFromTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"work", "green"}, {"Work", "green"}, {"private", "pink"}, {"home", "orange"}};
  // The colour hangs on the name alone: work is green here, though the built-in list shows it
  // blue.
  for (const auto& [name, color] : cases) EXPECT_EQ(labels::default_color(name), color) << name;
}

TEST_F(LabelList, WithoutAStoredListTheTwoDefaultsShow) {
  EXPECT_EQ(listed(), (Labels{{"work", "blue", 0, 0}, {"private", "green", 0, 0}}));
  EXPECT_EQ(stored_list(), "(none)");
}

TEST_F(LabelList, CountsListedLabelsFirstThenThoseOnlyInPages) {
  ASSERT_TRUE(put_day(s(), "2024-05-01", "- [ ] Plan #Work\n- [ ] Read #beta\n"));
  ASSERT_TRUE(put_day(s(), "2024-05-02", "- [x] Mail #work #home\n- [ ] Pay #Alpha\n# Not #counted\n"));
  // The g makes #12345g no hex colour, so work is listed with its default green; 12 and the long
  // run of a's are no valid names and drop out.
  store_list(R"([{"name":"work","color":"#12345g"},{"name":"12","color":"red"},)"
             R"({"name":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","color":"red"}])");
  // Work has 1 open of 2: open on the first day, done on the second. Labels found only in pages
  // follow by name whatever their case; #counted stands in a heading, not in a task.
  EXPECT_EQ(listed(), (Labels{{"work", "green", 1, 2},
                              {"Alpha", labels::default_color("alpha"), 1, 1},
                              {"beta", labels::default_color("beta"), 1, 1},
                              {"home", "orange", 0, 1}}));
  // The refused colour stays stored as it was until the next write.
  EXPECT_NE(stored_list().find("#12345g"), std::string::npos);
  // Home joins at the end in the page's spelling; the write drops the two invalid entries but
  // keeps the bad colour of work.
  auto set = s().set_label("HOME", "teal");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(stored_list(), R"([{"name":"work","color":"#12345g"},{"name":"home","color":"teal"}])");
  ASSERT_TRUE(s().set_label("Work", "#AABBCC"));
  EXPECT_EQ(stored_list(), R"([{"name":"work","color":"#aabbcc"},{"name":"home","color":"teal"}])");
}

TEST_F(LabelList, OrderPutsNamedLabelsFirst) {
  store_list(R"([{"name":"a","color":"red"},{"name":"b","color":"blue"},{"name":"c","color":"gray"}])");
  // The second b and the unknown name are skipped, and c, which is not named, follows.
  auto ordered = s().order_labels({"b", "a", "nowhere", "B"});
  ASSERT_TRUE(ordered) << ordered.error().text();
  EXPECT_EQ(stored_list(),
            R"([{"name":"b","color":"blue"},{"name":"a","color":"red"},{"name":"c","color":"gray"}])");
  ASSERT_TRUE(put_day(s(), "2024-05-01", "- [ ] Read #Zed\n"));
  // Zed is known only from a page, so it enters with that spelling and its default colour.
  ASSERT_TRUE(s().order_labels({"zed", "c"}));
  EXPECT_EQ(stored_list(), R"([{"name":"Zed","color":")" + labels::default_color("zed") +
                               R"("},{"name":"c","color":"gray"},{"name":"b","color":"blue"},{"name":"a","color":"red"}])");
  EXPECT_FALSE(s().order_labels({"ok", "12"}));
}

TEST_F(LabelList, AnUnreadableListSaysSo) {
  store_list("[{\"name\": \"a\"");
  auto got = s().labels();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().rfind("The label list can't be read: ", 0), 0U) << got.error().text();
  // This parses, but a name that is a number is refused too.
  store_list(R"([{"name": 1, "color": "red"}])");
  EXPECT_FALSE(s().set_label("a", "red"));
}

TEST_F(LabelList, LabelledDaysComeNewestFirst) {
  ASSERT_TRUE(put_day(s(), "2024-05-01", "- [ ] Plan #Work\n- [x] Sent #work\n"));
  ASSERT_TRUE(put_day(s(), "2024-05-02", "- [x] Done #work\n- [ ] Other\n"));
  ASSERT_TRUE(put_day(s(), "2024-05-03", "- [x] Filed #WORK\n"));
  // Without done tasks the later two days drop out, as their #work tasks are all done.
  auto open = s().labelled({"work"}, "2024-05-01", "2024-05-31", false);
  ASSERT_TRUE(open) << open.error().text();
  ASSERT_EQ(open->size(), 1U);
  EXPECT_EQ(open->at(0).date, "2024-05-01");
  ASSERT_EQ(open->at(0).tasks.size(), 1U);
  EXPECT_EQ(open->at(0).tasks[0].text, "Plan #Work");
  EXPECT_TRUE(open->at(0).tasks[0].added_at);
  auto all = s().labelled({"#Work"}, "2024-05-01", "2024-05-31", true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3U);
  EXPECT_EQ(all->at(0).date, "2024-05-03");
  EXPECT_EQ(all->at(2).tasks.size(), 2U);
  // Asking for no label gives no days, not all of them.
  EXPECT_TRUE(s().labelled({}, "2024-05-01", "2024-05-31", true)->empty());
  EXPECT_FALSE(s().labelled({"work"}, "May", "2024-05-31", true));
}

}  // namespace label_list_test
}  // namespace
