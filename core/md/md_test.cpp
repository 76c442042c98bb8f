/*
 * Checks how a page of Markdown is read into tasks, lists, labels and headings, mostly with tables
 * of small pages and the expected results. Positions are byte offsets into the page with exclusive
 * ends, so a changed character in a sample shifts the numbers after it. Parent lookup is tried
 * both on parsed pages and on hand-built tasks, and the search for a task by its text on
 * hand-built ones alone, which allows layouts chosen to hit one rule. The last tests compare
 * parallel reads with results taken beforehand on one thread, and fix the JSON form of a task.
 */
#include "core/md/md.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace md {
namespace {

using Strings = std::vector<std::string>;

Task only_task(std::string_view page) {
  const std::vector<Task> t = tasks(page);
  EXPECT_EQ(t.size(), 1u) << page;
  // The size check above does not stop the test, so a page without tasks must yield an empty Task
  // here rather than an index out of range.
  return t.empty() ? Task{} : t[0];
}

TEST(MdTasks, TextSourceStateAndDepth) {
  struct Case {
    std::string page, text, source;
    bool done;
    std::size_t depth;
  };
  // `text` is what a reader sees and `source` the raw bytes: a line break inside the paragraph
  // becomes one space in `text`, while `source` keeps the break and the indent after it. Double
  // spaces survive in a code span. Both end with the item's first paragraph.
  const std::vector<Case> cases = {
      {"- [ ] Buy **milk**", "Buy milk", "Buy **milk**", false, 0},
      {"1. [X] Call Ann", "Call Ann", "Call Ann", true, 0},
      {"- [ ] Pay [rent](bills.md)", "Pay rent", "Pay [rent](bills.md)", false, 0},
      {"- [ ] Call\n  Ann\n", "Call Ann", "Call\n  Ann", false, 0},
      {"- [ ] call `x  y` now", "call x  y now", "call `x  y` now", false, 0},
      {"- [x]   spaced   \n", "spaced", "spaced", true, 0},
      {"* [ ] a &amp; b \\* c", "a & b * c", "a &amp; b \\* c", false, 0},
      {"- [ ] tag <b>bold</b> ~~gone~~", "tag bold gone", "tag <b>bold</b> ~~gone~~", false, 0},
      {"- [ ] A\n\n  second paragraph\n", "A", "A", false, 0},
      {"- [ ] A\n  > quoted\n", "A", "A", false, 0},
      {"> - [ ] quoted task\n", "quoted task", "quoted task", false, 0},
      {"- [ ] Windows\r\n  line\r\n", "Windows line", "Windows\r\n  line", false, 0},
      {"- [ ] ", "", "", false, 0},
      {"- [ ] a  \n  b", "a b", "a  \n  b", false, 0},
      {"- [ ] a\\\n  b", "a b", "a\\\n  b", false, 0},
      {"- [ ] see ![pic](x.png) <https://x.y> &amp; `` `c` ``", "see pic https://x.y & `c`",
       "see ![pic](x.png) <https://x.y> &amp; `` `c` ``", false, 0},
  };
  for (const Case& c : cases) {
    const Task t = only_task(c.page);
    EXPECT_EQ(t.text, c.text) << c.page;
    EXPECT_EQ(t.source, c.source) << c.page;
    EXPECT_EQ(t.done, c.done) << c.page;
    EXPECT_EQ(t.depth, c.depth) << c.page;
  }
}

TEST(MdTasks, CheckboxesOutsideListItemsMakeNoTask) {
  // Near misses: a checkbox counts only at the very start of a list item's text and with a space
  // after the bracket, and four spaces of indent turn the whole line into code.
  for (const char* page : {"", "Just notes\n", "[ ] in a paragraph\n", "# [ ] heading\n",
                           "```\n- [ ] code\n```\n", "    - [ ] indented code\n",
                           "- not [ ] first\n", "- [x]no space\n", "<div>\n- [ ] html\n</div>\n"}) {
    EXPECT_TRUE(tasks(page).empty()) << page;
  }
}

TEST(MdTasks, PositionsOfMarkerTextAndItem) {
  const std::string page = "- [ ] A\n- [x] **B**\n  - [ ] b1\n\n1) [ ] C";
  const Scan s = scan(page);
  ASSERT_EQ(s.tasks.size(), 4u);
  struct Want {
    std::size_t marker, text_end, item_start, item_end;
  };
  // The second item starts at 8, after the seven characters and line feed of the first. Its own
  // line runs to 20 and the nested one to 31, so its item_end is 31 though its text ends at 19.
  // The blank line at 31 belongs to no item, and the last item ends at 40, the end of the page,
  // for want of a line ending.
  const std::vector<Want> want = {{2, 7, 0, 8}, {10, 19, 8, 31}, {24, 30, 22, 31}, {35, 40, 32, 40}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s.tasks[i].marker_at, want[i].marker) << i;
    EXPECT_EQ(s.tasks[i].text_end, want[i].text_end) << i;
    EXPECT_EQ(s.tasks[i].item_start, want[i].item_start) << i;
    EXPECT_EQ(s.tasks[i].item_end, want[i].item_end) << i;
  }
  // The nested list comes after the one around it, whose range covers it. The first number of each
  // item matches its task's index.
  ASSERT_EQ(s.lists.size(), 3u);
  EXPECT_EQ(s.lists[0], (List{{{0, 0, 8}, {1, 8, 31}}, 0, 31, false}));
  EXPECT_EQ(s.lists[1], (List{{{2, 22, 31}}, 22, 31, false}));
  EXPECT_EQ(s.lists[2], (List{{{3, 32, 40}}, 32, 40, true}));
}

TEST(MdTasks, TextEndTakesClosingMarkupButNotTheLineEnding) {
  struct Case {
    std::string page;
    std::size_t text_end, item_end;
  };
  // In the first case the text starts at 6 and the link closes at 26, so text_end lies past the
  // bracketed address and item_end one further, past the line feed. An empty task's text_end is 5,
  // right behind the box. A lazy line still counts as text, but a trailing blank line is outside
  // the item.
  const std::vector<Case> cases = {
      {"- [ ] Pay [rent](bills.md)\n- [ ] x", 26, 27},
      {"- [ ] a ~~b~~\n", 13, 14},
      {"- [ ] a <b>x</b>\n", 16, 17},
      {"- [ ] `a`\n", 9, 10},
      {"- [x] \n", 5, 7},
      {"- [ ] a\n  - b\n", 7, 14},
      {"- [ ] a\nlazy\n\n", 12, 13},
  };
  for (const Case& c : cases) {
    const Task t = tasks(c.page).at(0);
    EXPECT_EQ(t.text_end, c.text_end) << c.page;
    EXPECT_EQ(t.item_end, c.item_end) << c.page;
  }
}

// An item ends at its real last line even when its last block is a code
// fence never closed, an HTML block closed on a line of its own, or a
// setext heading underlined on a tab-indented line.
TEST(MdTasks, ItemEndsAtItsOwnLastLine) {
  struct Case {
    std::string page;
    std::size_t item_end;
  } cases[] = {
      {"- [ ] A\n  ```\n- [ ] B\n", 14},
      {"> - [ ] A\n>   ```\n> - [ ] B\n", 18},
      {"- [ ] A\n  ```\n```\n- [ ] B\n", 14},
      {"- [ ] A\n  ```\n  x\n  ```\n- [ ] B\n", 24},
      {"- [ ] A\n  ~~~~\n  ```\n  ~~~\n- [ ] B\n", 27},
      {"- [ ] A\n  ```\n  code", 20},
      {"- [ ] A\n  <!--\n  -->\n- [ ] B\n", 21},
      {">- [ ] A\n>\t-\ta\r  > \ta\r>\t    =\n- [ ] B", 30},
  };
  // In the third case the unindented fence is not part of the item, which stops at 8 + 6 = 14;
  // that fence then opens a block of its own and swallows the second checkbox. In the fifth,
  // neither backticks nor three tildes close a fence of four tildes.
  for (const Case& c : cases) EXPECT_EQ(tasks(c.page).at(0).item_end, c.item_end) << c.page;
}

TEST(MdTasks, PlainItemsDoNotCountInDepth) {
  const std::vector<Task> t = tasks("- [ ] Trip\n  - packing\n    - [ ] Passport\n- [ ] Home\n");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].text, "Passport");
  // Passport sits two lists deep, but the bullet between has no checkbox, so only Trip adds to the
  // depth.
  EXPECT_EQ(t[1].depth, 1u);
  EXPECT_EQ(parent(t, 1), 0u);
  EXPECT_EQ(parent(t, 2), std::nullopt);
  EXPECT_EQ(parent(t, 0), std::nullopt);
  EXPECT_EQ(parent(t, 9), std::nullopt);
}

TEST(MdTasks, NestedTasksInsideBlockQuotesAndOneLineBullets) {
  const std::vector<Task> t = tasks("> - [ ] a\n>   - [x] b\n- - [ ] c\n");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].depth, 1u);
  EXPECT_TRUE(t[1].done);
  EXPECT_EQ(parent(t, 1), 0u);
  EXPECT_EQ(t[2].text, "c");
  EXPECT_EQ(t[2].depth, 0u);

  // A block quote between two tasks does not restart the depth.
  const std::vector<Task> q = tasks("- [ ] a\n  > - [ ] b\n");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].text, "a");
  EXPECT_EQ(q[1].depth, 1u);
  EXPECT_EQ(parent(q, 1), 0u);
}

TEST(MdParent, OneLevelUpWhoseItemHoldsTheCheckbox) {
  std::vector<Task> t(4);
  const std::size_t depth[] = {0, 1, 0, 1};
  const std::size_t marker[] = {2, 12, 30, 40};
  const std::size_t item[][2] = {{0, 20}, {10, 20}, {28, 35}, {38, 50}};
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i].index = i;
    t[i].depth = depth[i];
    t[i].marker_at = marker[i];
    t[i].item_start = item[i][0];
    t[i].item_end = item[i][1];
  }
  EXPECT_EQ(parent(t, 1), 0u);
  // Task 2 is one level up from task 3 but its item ends before task 3's box.
  EXPECT_EQ(parent(t, 3), std::nullopt);
  // Task 3's box is at 40, and an item's end is exclusive: ending at 41 holds the box, ending at
  // 40 does not.
  t[2].item_end = 41;
  EXPECT_EQ(parent(t, 3), 2u);
  t[2].item_end = 40;
  EXPECT_EQ(parent(t, 3), std::nullopt);
}

TEST(MdTasks, LabelsOfTheTaskText) {
  // Labels that differ only in case count once, in the first spelling, also beyond ASCII. Code,
  // link text, address fragments, later paragraphs and nested items give the task none.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"- [ ] Plan #Work and #work", {"Work"}},
      {"- [ ] see https://x.org/#frag", {}},
      {"- [ ] `#code` [#link](http://x) (#in) #tag!", {"in", "tag"}},
      {"- [ ] a\n\n  #later paragraph", {}},
      {"- [ ] #top\n  - [ ] #child", {"top"}},
      {"- [ ] a\n  - #plain", {}},
      {"- [ ] #Ärger #ärger #ÄRGER2", {"Ärger", "ÄRGER2"}},
  };
  for (const auto& [page, want] : cases) {
    EXPECT_EQ(tasks(page)[0].labels, want) << page;
  }
  EXPECT_TRUE(scan("- [ ] no hash").spots.empty());
  // Spots also cover plain paragraphs, but not headings. The second starts at its "#": 8 bytes of
  // heading line, 10 of text line and 6 of marker make 24.
  const Scan s = scan("# #head\nText #one\n- [ ] #two\n");
  ASSERT_EQ(s.spots.size(), 2u);
  EXPECT_EQ(s.spots[0].name, "one");
  EXPECT_EQ(s.spots[1].start, 24u);
}

TEST(MdLocate, NearestWithTheTextLowerOnATie) {
  std::vector<Task> t(7);
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i].index = i;
    t[i].text = "other";
  }
  t[1].text = t[5].text = "Call";
  t[5].done = true;
  // Tasks 1 and 5 are both two away from 3, and the lower wins. From 4, task 5 is nearer; a wanted
  // state rules out the other task however near it is.
  EXPECT_EQ(locate(t, 3, "Call", Want::Any), 1u);
  EXPECT_EQ(locate(t, 4, "Call", Want::Any), 5u);
  EXPECT_EQ(locate(t, 6, "Call", Want::Open), 1u);
  EXPECT_EQ(locate(t, 0, "Call", Want::Done), 5u);
  EXPECT_EQ(locate(t, 3, "call", Want::Any), std::nullopt);
  EXPECT_EQ(locate({}, 0, "Call", Want::Any), std::nullopt);
}

TEST(MdHeadings, AtxAndSetextOnly) {
  EXPECT_EQ(headings(""), 0u);
  EXPECT_EQ(headings("# A\n\nB\n===\n\n- ## in list\n> C\n> ---\n"), 4u);
  EXPECT_EQ(headings("#no\n```\n# code\n```\n    # indented\n<h1>html</h1>\n"), 0u);
}

// Any thread may read pages: results must not depend on what other threads
// parse at the same time.
TEST(MdTasks, ManyThreadsReadPagesAlike) {
  const std::vector<std::string> pages = {
      "- [ ] a ~~b~~ #x\n\n| a | b |\n|---|---|\n| ~~x~~ | y |\n",
      "~s~ **t** [l](http://x)\n\n- [x] **m** ~x~\n",
      "plain *e* _f_\n"};
  std::vector<std::string> html;
  std::vector<std::vector<Task>> found;
  for (const std::string& p : pages) {
    html.push_back(render(p));
    found.push_back(tasks(p));
  }
  // The threads are only compared with these first results, so a missing strikethrough or table
  // would otherwise go unnoticed.
  ASSERT_NE(html[0].find("<td><del>x</del></td>"), std::string::npos) << html[0];
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (std::size_t i = 0; i < 150; ++i) {
        // The offset k has threads on different pages at the same step, so that unlike parses
        // overlap.
        const std::size_t j = (i + k) % pages.size();
        if (render(pages[j]) != html[j] || tasks(pages[j]) != found[j]) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(MdTask, JsonKeysInTheDayViewOrder) {
  Task t = only_task("- [x] Buy #milk");
  t.added_at = 1700000000;
  // An ordered_json keeps the order of insertion; the plain json type sorts its keys and would
  // hide a change of order.
  nlohmann::ordered_json j = t;
  Strings keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Strings{"index", "text", "done", "depth", "added_at", "done_at", "remind_at",
                           "start", "minutes", "source", "note", "note_html", "link", "links",
                           "place", "maps", "muted", "labels", "tracked", "running", "routine"}));
  EXPECT_EQ(j["text"], "Buy #milk");
  EXPECT_EQ(j["done"], true);
  EXPECT_EQ(j["added_at"], 1700000000);
  EXPECT_TRUE(j["done_at"].is_null());
  EXPECT_TRUE(j["place"].is_null());
  EXPECT_EQ(j["labels"], nlohmann::ordered_json::array({"milk"}));
  EXPECT_EQ(j["tracked"], 0);
}

}  // namespace
}  // namespace md
