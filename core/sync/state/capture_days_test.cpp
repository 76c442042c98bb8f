// Placement of captured lines: which keys are kept, the new keys between
// them, and the day views that decide which stored line is which record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/state/capture.h"
#include "core/sync/state/capture_days.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/day_view.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace capture_days_test {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::TempStore;
using testing_support::value_of;

constexpr const char* kDay = "2024-05-01";
constexpr std::int64_t kStart = 1'714'550'400'000;

std::vector<std::optional<std::string>> keys(std::initializer_list<const char*> ks) {
  std::vector<std::optional<std::string>> out;
  for (const char* k : ks) out.push_back(k ? std::optional<std::string>(k) : std::nullopt);
  return out;
}

TEST(LongestRising, Table) {
  struct Case {
    std::vector<std::optional<std::string>> keys;
    std::vector<bool> marked;
  };
  const Case cases[] = {
      {keys({"a", "b", "c"}), {true, true, true}},
      {keys({"c", "a", "b"}), {false, true, true}},
      {keys({"a", nullptr, "b"}), {true, false, true}},
      {keys({"b", "b"}), {false, true}},  // strictly rising: one of two equal keys
      {keys({}), {}},
      {keys({nullptr}), {false}},
  };
  for (const Case& c : cases) EXPECT_EQ(state::longest_rising(c.keys), c.marked);
}

TEST(HeaviestRising, WeightsDecide) {
  // Out of order: the unchanged line (weight 2) keeps its key.
  EXPECT_EQ(state::heaviest_rising(keys({"b", "a"}), {1, 2}), (std::vector<bool>{false, true}));
  EXPECT_EQ(state::heaviest_rising(keys({"b", "a"}), {2, 1}), (std::vector<bool>{true, false}));
  // A tie keeps the earliest.
  EXPECT_EQ(state::heaviest_rising(keys({"b", "a"}), {1, 1}), (std::vector<bool>{true, false}));
  // Two light lines in order outweigh one heavy line out of order.
  EXPECT_EQ(state::heaviest_rising(keys({"c", "a", "b"}), {1, 1, 1}), (std::vector<bool>{false, true, true}));
  // Equal scores: the chain that ends first wins.
  EXPECT_EQ(state::heaviest_rising(keys({"c", "a", "b"}), {2, 1, 1}), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(state::heaviest_rising(keys({"c", "a", "b"}), {3, 1, 1}), (std::vector<bool>{true, false, false}));
}

class Placement : public ::testing::Test {
 protected:
  Placement() : clock_(kStart) { testing_support::start_sync(db()); }
  store::Connection& db() { return store_.db(); }

  // A line record on the day written by another device.
  void line(const std::string& uid, const std::string& key, const std::string& text, std::int64_t ms = 5) {
    for (auto [field, val] : {std::pair<const char*, std::string>{"at", "[\"" + std::string(kDay) + "\",\"\",\"" + key + "\"]"},
                              {"s", "\"" + text + "\""},
                              {"in", "\"\""}}) {
      state::Reg r;
      r.kind = "l";
      r.uid = uid;
      r.field = field;
      r.ms = ms;
      r.dev = "other";
      r.val = val;
      ASSERT_TRUE(state::put_reg(db(), r, false).ok());
    }
  }

  void save(const std::string& body) {
    clock_.set(now_ += 1000);
    auto d = store_->day(kDay);
    auto saved = store_->save(kDay, d->rev, body);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }

  TempStore store_;
  ClockScope clock_;
  std::int64_t now_ = kStart;
};

// Between "a" and "a0" there is no key that a device would make: the line
// after the new one gives up its key and both get keys after "a".
TEST_F(Placement, NoRoomBetweenKeptKeysMovesTheRunOn) {
  line("ua", "a", "A");
  line("ub", "a0", "B");
  ASSERT_EQ(testing_support::rebuilt_day(db(), kDay), "A\nB");
  save("A\nX\nB");
  EXPECT_EQ(testing_support::rebuilt_day(db(), kDay), "A\nX\nB");
  EXPECT_EQ(value_of(db(), "l", "ua", "o"), "");
  EXPECT_NE(value_of(db(), "l", "ub", "o"), "");
  EXPECT_TRUE(testing_support::dirty(db()).empty());
}

TEST_F(Placement, RecaptureGivesEveryLineANewTopLevelKey) {
  save("- [ ] a\n  - [ ] b\nc");
  auto view = state::day_view(db(), kDay, false);
  ASSERT_TRUE(view.ok());
  auto w = state::writer(db());
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(state::place_lines(*w, *view, false, now_ + 10, true).ok());
  for (const state::ViewLine& l : view->view) {
    const std::string kind = l.task ? "t" : "l";
    const std::string p = value_of(db(), kind, l.uid, "p"), o = value_of(db(), kind, l.uid, "o");
    EXPECT_TRUE(!p.empty() || !o.empty()) << l.text;
    if (!p.empty()) {
      EXPECT_EQ(p.substr(0, 4), "[\"\",") << l.text;
    }
  }
  // Placed at the top level, the nested task keeps its indent, so the day
  // still reads as the text does.
  EXPECT_EQ(testing_support::rebuilt_day(db(), kDay), "- [ ] a\n  - [ ] b\nc");
}

// A task another device purged while its line is still in the text here:
// its text never comes back, so the day cannot be brought in step and is
// left for the take-in to rebuild.
TEST_F(Placement, ADayThatCannotBeInStepIsMarkedStale) {
  save("- [ ] gone for good\nstays");
  std::string uid;
  {
    auto q = db().prepare("SELECT uid FROM task WHERE date = ?1");
    q->bind(1, kDay);
    ASSERT_TRUE(*q->step());
    uid = q->text(0);
  }
  state::Reg drop;
  drop.kind = "t";
  drop.uid = uid;
  drop.field = "drop";
  drop.ms = now_ + 100000;
  drop.dev = "other";
  drop.val = R"(["2024-05-01",1,"",null,null,0,"",[]])";
  ASSERT_TRUE(state::put_reg(db(), drop, false).ok());
  save("- [ ] gone for good\nstays on");
  EXPECT_EQ(testing_support::dirty(db()), (std::vector<std::string>{"stale 2024-05-01"}));
}

TEST_F(Placement, TheEndLineIsPlacedOnce) {
  save("a\n");
  const std::string end = state::end_uid(kDay);
  EXPECT_EQ(value_of(db(), "l", end, "at"), R"(["2024-05-01","","~"])");
  save("b\n");
  for (const state::Reg& r : testing_support::registers(db()))
    if (r.uid == end) {
      EXPECT_LE(r.ms, kStart + 1000) << r.field;
    }
  EXPECT_EQ(testing_support::rebuilt_day(db(), kDay), "b\n");
}

class Views : public Placement {};

TEST_F(Views, MatchingKeepsUidsOfUnchangedAndSimilarLines) {
  save("same\nsame\nchange me a little\ntrailing");
  auto first = state::day_view(db(), kDay, false);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->view.size(), 4u);
  EXPECT_NE(first->view[0].uid, first->view[1].uid);
  save("new first\nsame\nsame\nchange me a lot\ntrailing  ");
  auto second = state::day_view(db(), kDay, false);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->view.size(), 5u);
  // The two equal lines keep their uids in order, the edited one through
  // likeness, the one with trailing spaces through its trimmed text.
  EXPECT_EQ(second->view[1].uid, first->view[0].uid);
  EXPECT_EQ(second->view[2].uid, first->view[1].uid);
  EXPECT_EQ(second->view[3].uid, first->view[2].uid);
  EXPECT_EQ(second->view[4].uid, first->view[3].uid);
}

TEST_F(Views, ParentsOfNotesAndBlankLines) {
  save("- [ ] task\n  note\n\n  more\n\nafter\n");
  auto view = state::day_view(db(), kDay, false);
  ASSERT_TRUE(view.ok());
  ASSERT_EQ(view->view.size(), 7u);
  const std::vector<bool> nested = {false, true, true, true, false, false, false};
  for (std::size_t i = 0; i < nested.size(); ++i) {
    EXPECT_EQ(view->view[i].has_parent, nested[i]) << i;
    if (nested[i]) {
      EXPECT_EQ(view->view[i].parent, 0u);
    }
  }
  EXPECT_TRUE(view->view[0].task);
  EXPECT_EQ(view->view[6].uid, state::end_uid(kDay));
  EXPECT_FALSE(view->view[6].task);
}

TEST_F(Views, ImportGivesEqualLinesDerivedUids) {
  ASSERT_TRUE(state::kv_set(db(), "origin", "o1").ok());
  ASSERT_TRUE(db().run("DELETE FROM sync_kv WHERE key = 'imported'").ok());
  auto d = store_->day(kDay);
  ASSERT_TRUE(store_->save(kDay, d->rev, "x\nx\nx").ok());
  auto view = state::day_view(db(), kDay, true);
  ASSERT_TRUE(view.ok());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(view->view[i].uid, *state::line_uid(db(), kDay, "x", i));
  EXPECT_EQ(view->view[0].uid, corvane::sync::crypt::derived_id({"line", kDay, "x", "0", "o1"}));
}

TEST(LineAt, Table) {
  EXPECT_EQ(state::line_at("a\r\nb", 0), "a");
  EXPECT_EQ(state::line_at("a\nb", 2), "b");
  EXPECT_EQ(state::line_at("a\n", 2), "");
  EXPECT_EQ(state::line_at("abc", 9), "");
}

}  // namespace capture_days_test
}  // namespace
