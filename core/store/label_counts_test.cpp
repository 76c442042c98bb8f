// The label list's counts read from plain task lines and the task rows give
// the same list as reading every page in full: checked against that
// reading on random pages full of the things that change a line's labels
// (code, links, emphasis, escapes, quotes, nesting, web addresses), and on
// pages written behind the rows' back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/labels.h"
#include "core/md/md.h"
#include "core/store/label_list.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using labels::Label;
using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

// The list as it was made before: every page with a "#" read in full, in
// date order, then the kept list (here the default one) first and the
// other labels by name.
std::vector<Label> full_reading(store::Connection& db) {
  struct Count {
    std::string name;
    std::int64_t open = 0, total = 0;
  };
  std::vector<std::pair<std::string, Count>> counts;
  std::unordered_map<std::string, std::size_t> at;
  auto q = db.prepare("SELECT body FROM day WHERE instr(body, '#') > 0 ORDER BY date");
  EXPECT_TRUE(q.ok());
  while (*q->step()) {
    for (const auto& task : md::tasks(q->text(0))) {
      for (const auto& label : task.labels) {
        std::string key = labels::lower(label);
        auto [it, fresh] = at.try_emplace(key, counts.size());
        if (fresh) counts.push_back({std::move(key), Count{label, 0, 0}});
        Count& c = counts[it->second].second;
        ++c.total;
        if (!task.done) ++c.open;
      }
    }
  }
  std::vector<Label> out;
  for (const char* kept : {"work", "private"}) {
    Label l{kept, kept == std::string("work") ? "blue" : "green", 0, 0};
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kept; });
    if (it != counts.end()) {
      l.open = it->second.open;
      l.total = it->second.total;
      counts.erase(it);
    }
    out.push_back(l);
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, c] : counts) out.push_back({c.name, labels::default_color(c.name), c.open, c.total});
  return out;
}

std::string text(const std::vector<Label>& list) {
  std::string out;
  for (const auto& l : list)
    out += l.name + " " + l.color + " " + std::to_string(l.open) + "/" + std::to_string(l.total) + "\n";
  return out;
}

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

class LabelCounts : public ::testing::Test {
 protected:
  TzScope tz_{"UTC"};
  ClockScope clock_{kNow * 1000};
  LangScope lang_{l10n::Lang::English};
};

TEST_F(LabelCounts, SameListAsReadingEveryPage) {
  std::mt19937 rng(1219);
  for (int round = 0; round < 60; ++round) {
    TempStore db;
    for (int d = 1; d <= 12; ++d) {
      const std::string date = "2024-04-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
      ASSERT_TRUE(testing_support::put_day(db.store(), date, random_page(rng, round % 4 != 0)));
    }
    auto got = db->labels();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(text(*got), text(full_reading(db.db()))) << "round " << round;
  }
}

TEST_F(LabelCounts, PagesWrittenBehindTheRowsAreReadInFull) {
  struct Case {
    const char* name;
    const char* mirrored;  // the page the rows were made from
    const char* written;   // the page then stored without them
  };
  const Case cases[] = {
      {"a label added", "- [ ] Call #work\n", "- [ ] Call #work #home\n"},
      {"ticked", "- [ ] Call #work\n", "- [x] Call #work\n"},
      {"a line more", "- [ ] Call #work\n", "- [ ] Call #work\n- [ ] Buy #home\n"},
      {"a line less", "- [ ] Call #work\n- [ ] Buy #home\n", "- [ ] Call #work\n"},
      {"lines swapped", "- [ ] Call #work\n- [x] Buy #home\n", "- [x] Buy #home\n- [ ] Call #work\n"},
  };
  for (const auto& c : cases) {
    TempStore db;
    ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", c.mirrored));
    ASSERT_TRUE(db.db().run("UPDATE day SET body = ?1 WHERE date = '2024-05-01'", std::string(c.written)));
    auto got = db->labels();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(text(*got), text(full_reading(db.db()))) << c.name;
  }
}

}  // namespace
