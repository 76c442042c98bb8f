// Random day pages from a small grammar of what users write, and random
// edits of every kind: each edit is either refused or leaves every task it
// was not meant to touch as it was (text, state, depth, order), keeps the
// headings and the page's line endings, and does to the edited task what
// was asked. The judge is md_oracle, which goes by the tree and the tasks'
// depths rather than the ranges the edits cut along. The seed is fixed, so
// a failure repeats; MD_SEED and MD_PAGES run a longer search on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_edit.h"
#include "core/md/md_move.h"
#include "core/testing/md_oracle.h"

namespace {

class Pages {
 public:
  explicit Pages(unsigned seed) : rng_(seed) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::string task_text() {
    static const char* texts[] = {"A", "B", "Call Ann #work", "Buy **milk**", "Pay [rent](r.md)",
                                  "run `make`", "A", "B", "Plan #Work and #work", "ä ö 😀",
                                  "two  spaces", "~~old~~ new"};
    return texts[pick(std::size(texts))];
  }

  std::string new_text() {
    static const char* texts[] = {"New", "Call Bob", "B", "x **y**", "X\n- [ ] Y", "X\n```",
                                  "# h", "a\n\nb", "*", "[x] foo", "Foo #bar", "tail\\",
                                  "<div>", "a\nb", "ünï", "1. x"};
    return texts[pick(std::size(texts))];
  }

  std::string page() {
    std::string out;
    std::size_t blocks = 1 + pick(5);
    for (std::size_t i = 0; i < blocks; ++i) {
      switch (pick(8)) {
        case 0: out += chance(50) ? "# Day\n" : "Title\n===\n"; break;
        case 1: out += "Some words [ ] not a task\n"; break;
        case 2: out += "\n"; break;
        case 3: out += "```\n- [ ] in code\n```\n"; break;
        case 4: out += chance(50) ? "| a | b |\n|---|---|\n| 1 | 2 |\n" : "<!--\nnote\n-->\n"; break;
        case 5: out += chance(50) ? "[rent]: http://r\n" : "## Evening\n"; break;
        default: list(out, chance(20) ? "> " : "", 0); break;
      }
      if (chance(60)) out += "\n";
    }
    if (chance(10)) out += "```\n- [ ] open fence\n";
    if (chance(15) && !out.empty()) out.pop_back();
    if (chance(25)) out = crlf(out);
    return out;
  }

 private:
  static std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  void list(std::string& out, const std::string& prefix, int depth) {
    bool numbered = chance(20);
    char bullet = "-*+"[pick(3)];
    std::size_t items = 1 + pick(4);
    for (std::size_t n = 1; n <= items; ++n) {
      std::string marker = numbered ? std::to_string(n) + "." : std::string(1, bullet);
      out += prefix + marker + " ";
      if (chance(80)) out += chance(30) ? "[x] " : chance(10) ? "[X] " : "[ ] ";
      out += (chance(5) ? std::string() : task_text()) + "\n";
      std::string inner = prefix + std::string(marker.size() + 1, ' ');
      if (chance(15)) out += inner + "more words\n";
      if (chance(6)) out += inner + (chance(50) ? "```\n" : "~~~\n") + (chance(50) ? inner + "code\n" : "");
      if (chance(4)) out += inner + "<!--\n" + inner + "-->\n";
      if (chance(4)) out += inner + "| a | b |\n" + inner + "|---|---|\n";
      if (chance(4)) out += prefix + "\t" + "under\n" + prefix + "\t" + (chance(50) ? "=\n" : "    =\n");
      if (chance(3)) out += inner + "[rent]: http://other\n";
      if (chance(8)) out += prefix + "lazy words\n";
      if (chance(8)) out += prefix + "\n" + inner + "second paragraph\n";
      if (depth < 3 && chance(35)) {
        std::string nested = chance(10) ? prefix + "\t" : inner + (chance(20) ? " " : "");
        if (chance(10)) nested = prefix + " ";
        list(out, nested, depth + 1);
      }
      if (chance(10)) out += prefix + "\n";
    }
  }

  std::mt19937 rng_;
};

TEST(RandomEdits, RefuseOrKeepOtherTasks) {
  const char* seed = std::getenv("MD_SEED");
  const char* count = std::getenv("MD_PAGES");
  Pages gen(seed ? static_cast<unsigned>(std::atoi(seed)) : 20240611u);
  const int rounds = count ? std::atoi(count) : 600;
  int takes = 0, titles = 0, tried = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string page = gen.page(), other = gen.page();
    ASSERT_EQ(md_oracle::events(page), "");
    ASSERT_EQ(md_oracle::edits(page, other, gen.pick(1u << 30)), "");
    // The grammar must give the edits real work, not only refusals.
    const std::vector<md::Task> old = md::tasks(page);
    if (old.empty()) continue;
    const std::size_t k = gen.pick(old.size());
    ++tried;
    if (md::take(page, k, old[k].text)) ++takes;
    if (md::set_label(page, k, old[k].text, "New")) ++titles;
  }
  EXPECT_GT(takes, tried / 3);
  EXPECT_GT(titles, tried / 2);
}

// Pages the random search and the fuzzer found, with the aim that broke
// them, kept so they stay mended.
TEST(RandomEdits, FoundPages) {
  struct Found {
    std::string page;
    std::size_t pick;
  };
  const std::vector<Found> found = {
      {"# Day\n\n- [ ] Fix script\n  ```\n  rm -rf build\n- [ ] Call Ann\n- [ ] Buy milk\n", 0},
      {"- [ ] A\n  ```\n  code\n  ```\nNext paragraph\n", 0},
      {"a\n- [ ] t\n-\n", 0},
      {"- [ ] \n- [x] B\r\n", 0},
      {"- [ ] A\r\n- [x] B", 0},
      {"- [ ] A\n - [x] B\n", 0},
      {">- [ ] A\n>\t-\ta\r  > \ta\r>\t    =\n- [ ] B", 0},
      {"- [ ]\ta\r" + std::string(3, '\0') + "," + std::string(24, '\0') + "*" + std::string(30, '\0') +
           ">\t    =\n- [ ] B\na\n- [ ] t\n-\n",
       62},
      {"## Morning\n- [ ] Call Ann\n-\r## Evening\n- [ ] Read\n", 0},
      // A block taken with a heading inside its item, which taken out is
      // no longer inside it, inserted on top of the page.
      {" a b>e</b>\265\337\337\335\213\"- [[ ] A\r\n  - [ ]\t\n\t-t\n    =\n\na\n- [ g `ahttp://Mo r\353 -rf", 32},
  };
  for (const Found& f : found)
    for (std::size_t pick = f.pick; pick < f.pick + 24; ++pick)
      ASSERT_EQ(md_oracle::edits(f.page, f.page, pick), "");
}

// One parse for the tasks and the headings gives what reading the page
// twice gives: the same scan and the same number of headings.
TEST(ScanCounted, SameAsAScanAndACountOfHeadings) {
  Pages pages(11);
  for (int n = 0; n < 4000; ++n) {
    const std::string page = pages.page();
    const md::Counted counted = md::scan_counted(page);
    const md::Scan scan = md::scan(page);
    ASSERT_EQ(counted.scan.tasks, scan.tasks) << page;
    ASSERT_EQ(counted.scan.lists, scan.lists) << page;
    ASSERT_EQ(counted.scan.spots, scan.spots) << page;
    ASSERT_EQ(counted.headings, md::headings(page)) << page;
  }
}

}  // namespace
