// Random edit scripts on pages of task lines, plain lines and blank lines
// with nesting, each saved through the store: after every capture the day
// rebuilt from its registers is exactly the stored text, and no day is
// left marked for a rebuild; what the connection remembers of the day's
// registers stays what a fresh read answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/state/capture.h"
#include "core/sync/state/capture_days.h"
#include "core/sync/state/day_regs.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace capture_property_test {

using testing_support::ClockScope;
using testing_support::TempStore;

constexpr const char* kDay = "2024-05-01";

enum class Kind { Open, Done, DoneCapital, Plain, Blank };

struct PageLine {
  Kind kind = Kind::Plain;
  int depth = 0;
  std::string word;
};

// Some words change how the lines after them read: a fence, a quote, a
// list item, a checkbox of their own.
const char* const kWords[] = {"milk", "call mum", "read",  "walk #home", "milk",   "plan **it**",
                              "pay bills", "x", "```", "> quoted", "1. first", "- [ ] inner"};

class Script {
 public:
  // `in_place` makes most edits change a line where it stands: its words,
  // or a task's tick.
  Script(unsigned seed, bool in_place) : rng_(seed), in_place_(in_place) {}

  std::string page() {
    settle();
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) text += '\n';
      const PageLine& l = lines_[i];
      if (l.kind == Kind::Blank) continue;
      text += std::string(static_cast<std::size_t>(l.depth) * 2, ' ');
      switch (l.kind) {
        case Kind::Open: text += "- [ ] "; break;
        case Kind::Done: text += "- [x] "; break;
        case Kind::DoneCapital: text += "- [X] "; break;
        default: break;
      }
      text += l.word;
    }
    if (end_newline_ && !text.empty()) text += '\n';
    return text;
  }

  void edit() {
    if (in_place_ && lines_.size() < 6) return insert();
    if (in_place_ && pick(10) < 7) {
      PageLine& l = lines_[static_cast<std::size_t>(pick(static_cast<int>(lines_.size())))];
      if (l.kind == Kind::Open || l.kind == Kind::Done) {
        if (pick(2)) {
          l.kind = l.kind == Kind::Open ? Kind::Done : Kind::Open;
          return;
        }
      }
      // Typing at the end of a line keeps it like what it was.
      l.word = l.word.size() < 24 ? l.word + " " + word() : word();
      return;
    }
    const int what = pick(12);
    if (lines_.empty() || what == 0) return insert();
    const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(lines_.size())));
    switch (what) {
      case 1: lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i)); break;
      case 2:
      case 9:
      case 10: lines_[i].word = word(); break;
      case 3: lines_[i].kind = lines_[i].kind == Kind::Open ? Kind::Done : Kind::Open; break;
      case 4: lines_[i].depth = std::max(0, lines_[i].depth + (pick(2) ? 1 : -1)); break;
      case 5: {
        const std::size_t j = static_cast<std::size_t>(pick(static_cast<int>(lines_.size())));
        PageLine moved = lines_[i];
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(j, lines_.size())), moved);
        break;
      }
      case 6:
        if (i + 1 < lines_.size()) std::swap(lines_[i], lines_[i + 1]);
        break;
      case 7: lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), lines_[i]); break;
      default: end_newline_ = !end_newline_; break;
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string word() { return kWords[pick(static_cast<int>(std::size(kWords)))]; }

  void insert() {
    PageLine l;
    const int k = pick(10);
    l.kind = k < 4 ? Kind::Open : k < 5 ? Kind::Done : k < 6 ? Kind::DoneCapital : k < 8 ? Kind::Plain : Kind::Blank;
    l.depth = pick(3);
    l.word = word();
    const std::size_t at = lines_.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(lines_.size()) + 1));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), l);
  }

  // Nesting only where Markdown reads it as nesting: one level below a
  // task line, and a plain line only inside the item it continues.
  void settle() {
    int cap = 0;
    for (PageLine& l : lines_) {
      if (l.kind == Kind::Blank) {
        l.depth = 0;
        continue;
      }
      l.depth = std::min(l.depth, cap);
      cap = l.kind == Kind::Plain ? l.depth : l.depth + 1;
    }
  }

  std::mt19937 rng_;
  bool in_place_ = false;
  std::vector<PageLine> lines_;
  bool end_newline_ = false;
};

TEST(CaptureProperty, RebuiltDayEqualsTheStoredText) {
  namespace state = corvane::sync::state;
  // Every check after the writes that is worked out from the written lines
  // alone is also walked in full: the two must agree.
  state::check_in_step_for_testing(true);
  const state::InStepCounts at_start = state::in_step_counts_for_testing();
  // Every capture that starts from the lines the one before kept also
  // rebuilds the day: the two must agree.
  state::check_kept_lines_for_testing(true);
  const state::KeptCounts kept_at_start = state::kept_counts_for_testing();
  // Every shortcut the capture takes also works out the full answer: the
  // two must agree.
  state::check_shortcuts_for_testing(true);
  const state::ShortcutCounts shortcuts_at_start = state::shortcut_counts_for_testing();
  // Among them: a placement that finds each line keeping its key also works
  // out the full placement, and a line written without reading its
  // registers again also reads them.
  const state::CaptureShortcuts capture_at_start = state::capture_shortcuts_for_testing();
  int remembered = 0;  // captures after which the connection remembered the day
  constexpr int kSeeds = 24, kSteps = 25;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    TempStore store;
    ClockScope clock(1'714'550'400'000);
    testing_support::start_sync(store.db());
    Script script(seed, seed > kSeeds / 2);
    std::int64_t now = 1'714'550'400'000;
    for (int step = 0; step < kSteps; ++step) {
      script.edit();
      const std::string body = script.page();
      clock.set(now += 1500);
      auto day = store->day(kDay);
      ASSERT_TRUE(day.ok());
      auto saved = store->save(kDay, day->rev, body);
      ASSERT_TRUE(saved.ok()) << saved.error().text();
      auto stored = store->day(kDay);
      ASSERT_TRUE(stored.ok());
      ASSERT_EQ(testing_support::rebuilt_day(store.db(), kDay), stored->body)
          << "seed " << seed << " step " << step;
      ASSERT_TRUE(testing_support::dirty(store.db()).empty()) << "seed " << seed << " step " << step;
      ASSERT_EQ(state::in_step_counts_for_testing().disagreements, at_start.disagreements)
          << "seed " << seed << " step " << step;
      ASSERT_EQ(state::kept_counts_for_testing().disagreements, kept_at_start.disagreements)
          << "seed " << seed << " step " << step;
      ASSERT_EQ(state::shortcut_counts_for_testing().disagreements, shortcuts_at_start.disagreements)
          << "seed " << seed << " step " << step;
      // What the connection remembers of the day's registers is what a
      // fresh read answers.
      auto kept = corvane::sync::state::remembered_for_testing(store.db(), kDay);
      ASSERT_TRUE(kept.ok());
      auto fresh = corvane::sync::state::read_day_regs(store.db(), kDay);
      ASSERT_TRUE(fresh.ok());
      if (*kept) {
        ++remembered;
        ASSERT_TRUE(same_day_regs(**kept, *fresh)) << "seed " << seed << " step " << step;
      }
    }
  }
  EXPECT_GT(remembered, kSeeds * kSteps / 2);
  const int from_writes = state::in_step_counts_for_testing().from_writes - at_start.from_writes;
  std::printf("checks worked out from the written lines: %d of %d saves\n", from_writes, kSeeds * kSteps);
  EXPECT_GT(from_writes, kSeeds * kSteps / 6);
  const int kept = state::kept_counts_for_testing().used - kept_at_start.used;
  std::printf("captures that started from kept lines: %d of %d saves\n", kept, kSeeds * kSteps);
  EXPECT_GT(kept, kSeeds * kSteps / 8);
  const state::CaptureShortcuts capture = state::capture_shortcuts_for_testing();
  const int placements = capture.placements - capture_at_start.placements;
  std::printf("placements where every line kept its key: %d of %d saves\n", placements, kSeeds * kSteps);
  EXPECT_GT(placements, kSeeds * kSteps / 8);
  const int held = capture.held_lines - capture_at_start.held_lines;
  std::printf("text lines written without reading their registers again: %d\n", held);
  EXPECT_GT(held, kSeeds * kSteps / 12);
  const int checked = state::shortcut_counts_for_testing().checked - shortcuts_at_start.checked;
  std::printf("shortcuts checked against the full answer: %d\n", checked);
  EXPECT_GT(checked, kSeeds * kSteps);
  state::check_in_step_for_testing(false);
  state::check_kept_lines_for_testing(false);
  state::check_shortcuts_for_testing(false);
}

}  // namespace capture_property_test
}  // namespace
