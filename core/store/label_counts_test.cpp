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

#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/store/label_list.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/random_pages.h"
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

using testing_support::random_task_page;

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
      ASSERT_TRUE(testing_support::put_day(db.store(), date, random_task_page(rng, round % 4 != 0)));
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
