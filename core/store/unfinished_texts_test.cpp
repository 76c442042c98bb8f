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
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

const char* const kTexts[] = {
    "Call Anna #work",
    "Buy milk #Home #home",
    "**Send the report #work**",
    "_Read #idea_",
    "Fix *the* tap #home",
    "See `code #x` and #y",
    "Read [the page #z](https://example.org) #web",
    "Visit https://example.org/#frag #travel",
    "Plan www.example.org/#a #Zażółć",
    "Escaped \\#not and #yes",
    "Entity &#35;no #ok",
    "(#paren) done",
    "#start of line",
    "Trailing hash #",
    "ünïcödé #Ärger",
    "Two #a#b words",
    "Tilde ~~gone #s~~ #t",
    "<span>#html</span> #after",
    "Pipe | #cell",
    "Plain task",
    "![img #i](x.png) #pic",
    "[ref #r] #refd",
};

const char* const kPieces[] = {
    "# Heading #h\n", "Prose with #prose here.\n", "\n", "> - [ ] Quoted #q\n", "```\n- [ ] code #c\n```\n",
    "1. [ ] Numbered #n\n", "* [x] Star #star\n", "+ [ ] Plus #plus\n", "    indented #ind\n",
    "[ref #r]: https://example.org\n", "continued line #lazy\n", "---\n", "-  [ ] two spaces #two\n",
    "- [X] Upper done #up\n", "~~~\n- [ ] fenced #f\n~~~\n", "- [ ]  extra space #e\n", "\t- [ ] tab #tab\n",
};

// A page of random pieces; a `plain` one leaves out the characters that
// make the whole page be read in full, so that the line reading is what
// gets checked.
std::string random_page(std::mt19937& rng, bool plain) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto usable = [&](std::string_view s) { return !plain || s.find_first_of("`<~\\&|\t") == std::string_view::npos; };
  std::string page;
  const std::size_t n = pick(12);
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pick(4) == 0) {
      const char* piece = kPieces[pick(std::size(kPieces))];
      if (usable(piece)) page += piece;
      depth = 0;
      continue;
    }
    depth = depth > 0 && pick(2) ? depth - 1 : (pick(3) == 0 ? std::min(depth + 1, 3) : depth);
    page += std::string(static_cast<std::size_t>(2 * depth), ' ');
    page += pick(3) == 0 ? "- [x] " : "- [ ] ";
    const char* text = kTexts[pick(std::size(kTexts))];
    while (!usable(text)) text = kTexts[pick(std::size(kTexts))];
    page += text;
    page += '\n';
  }
  return page;
}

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
      ASSERT_TRUE(testing_support::put_day(db.store(), date, random_page(rng, round % 4 != 0)));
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
