// Adding many tasks in one call: the day is written once, whatever the
// count, and the page and rows come out as adding the lines one by one,
// each with its own write, made them (checked against that way of adding
// on random pages).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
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
constexpr const char* kDay = "2024-05-10";

std::int64_t count(store::Connection& db, const std::string& sql) {
  auto n = db.query_int(sql);
  EXPECT_TRUE(n.ok());
  return n && *n ? **n : -1;
}

class AddMany : public ::testing::Test {
 protected:
  TzScope tz_{"UTC"};
  ClockScope clock_{kNow * 1000};
  LangScope lang_{l10n::Lang::English};
};

TEST_F(AddMany, OneCallWritesTheDayOnce) {
  struct Case {
    const char* name;
    const char* page;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"empty day", "", {"A", "B", "C"}},
      {"open and done tasks", "- [ ] Open\n- [x] Done\n", {"One", "Two", "Three", "Four"}},
      {"headings and prose", "# Monday\n\nSome words.\n\n- [ ] Open\n\n## Later\n\n- [x] Done\n", {"X #work", "Y"}},
  };
  for (const auto& c : cases) {
    TempStore db;
    ASSERT_TRUE(testing_support::put_day(db.store(), kDay, c.page)) << c.name;
    const std::int64_t revisions = count(db.db(), "SELECT count(*) FROM revision");
    auto before = db->day(kDay);
    ASSERT_TRUE(before) << c.name;
    auto day = db->add_tasks(kDay, c.texts, {});
    ASSERT_TRUE(day) << c.name << ": " << day.error().text();
    EXPECT_EQ(day->rev, before->rev + 1) << c.name;
    EXPECT_EQ(count(db.db(), "SELECT count(*) FROM revision"), revisions + 1) << c.name;
    EXPECT_EQ(day->tasks.size(), before->tasks.size() + c.texts.size()) << c.name;
  }
}

// ---- The same page and rows as adding one line at a time ----

// The rows of a day as text, ids and all, one per line.
std::string rows_of(store::Connection& db) {
  std::string out;
  auto q = db.prepare(
      "SELECT id, date, pos, text, added_at, done_at, removed_at, start, minutes, note, link, remind_at "
      "FROM task ORDER BY id");
  EXPECT_TRUE(q.ok());
  while (*q->step()) {
    for (int c = 0; c < q->columns(); ++c) out += (q->is_null(c) ? std::string("-") : q->text(c)) + "|";
    out += "\n";
  }
  return out;
}

// How the lines of a call went in before: one insert_task each, every one
// storing the page, then the row at the new line's index given its fields.
store::Status one_at_a_time(store::Store& s, const std::vector<std::string>& texts, std::int64_t start) {
  return s.write([&]() -> store::Status {
    for (const auto& text : texts) {
      auto k = store::insert_task(s, kDay, text);
      if (!k) return k.error();
      auto set = s.db().run(
          "UPDATE task SET start = ?3, minutes = ?4, note = ?5 WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL",
          kDay, static_cast<std::int64_t>(*k), start, std::int64_t{30}, std::string("n"));
      if (!set) return set.error();
    }
    return {};
  });
}

std::string random_page(std::mt19937& rng, const std::vector<std::string>& words) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  static const char* const kPieces[] = {"# Head\n", "## Afternoon\n", "Some prose #work.\n", "\n", "> quoted\n",
                                        "```\ncode #x\n```\n", "1. numbered\n", "- plain bullet\n", "---\n"};
  std::string page;
  const std::size_t n = pick(14);
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pick(4) == 0) {
      page += kPieces[pick(std::size(kPieces))];
      depth = 0;
      continue;
    }
    depth = depth > 0 && pick(2) ? depth - 1 : (pick(3) == 0 ? depth + 1 : depth);
    if (page.empty() || page.back() != '\n') page += '\n';
    page += std::string(static_cast<std::size_t>(2 * std::min(depth, 2)), ' ');
    page += pick(3) == 0 ? "- [x] " : "- [ ] ";
    page += words[pick(words.size())];
    page += '\n';
  }
  if (!page.empty() && pick(5) == 0) page.pop_back();  // no final line end
  return page;
}

TEST_F(AddMany, SamePageAndRowsAsOneLineAtATime) {
  const std::vector<std::string> words = {"Call Anna", "Buy milk #home", "Write #work report", "Call Anna",
                                          "Fix the [tap](https://example.org)", "Read `a #b`", "Tea", "**Bold** one",
                                          "See www.example.org #x", "Plan #Work"};
  std::mt19937 rng(20261219);
  int together = 0;
  for (int round = 0; round < 80; ++round) {
    const std::string page = random_page(rng, words);
    std::vector<std::string> texts;
    const std::size_t n = 2 + rng() % 5;
    for (std::size_t i = 0; i < n; ++i) texts.push_back(words[rng() % words.size()]);
    // Some lines removed a moment ago, so that their rows could be revived.
    const std::string shorter = page.substr(0, page.size() / 2);
    TempStore old_way, new_way;
    for (TempStore* db : {&old_way, &new_way}) {
      ASSERT_TRUE(testing_support::put_day(db->store(), kDay, page));
      ASSERT_TRUE(testing_support::put_day(db->store(), kDay, shorter));
    }
    const auto rev_before = new_way->day(kDay);
    ASSERT_TRUE(rev_before);
    const auto old_done = one_at_a_time(old_way.store(), texts, 600);
    store::Extras extras;
    extras.planned = std::pair<std::int64_t, std::int64_t>{600, 30};
    extras.note = "n";
    const auto new_done = new_way->add_tasks(kDay, texts, extras);
    ASSERT_EQ(old_done.ok(), new_done.ok()) << page;
    if (!new_done) {
      EXPECT_EQ(old_done.error().text(), new_done.error().text());
      continue;
    }
    if (new_done->rev == rev_before->rev + 1) ++together;
    EXPECT_EQ(testing_support::page_of(old_way.store(), kDay), testing_support::page_of(new_way.store(), kDay))
        << "page:\n" << shorter;
    EXPECT_EQ(rows_of(old_way.db()), rows_of(new_way.db())) << "page:\n" << shorter;
  }
  // Most calls go in as one block; the rest line by line.
  EXPECT_GT(together, 40);
}

}  // namespace
