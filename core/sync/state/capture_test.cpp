// The change capture: pages saved through the store become line
// registers that rebuild the same page, and each kind of edit writes the
// registers it should and no others.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/sync/state/capture.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/state.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace capture_test {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr const char* kDay = "2024-05-01";
constexpr std::int64_t kStart = 1'714'550'400'000;  // 2024-05-01 08:00 UTC

class Capture : public ::testing::Test {
 protected:
  // Sync is started before the first save, so that the pages a test saves through the store are
  // captured into registers.
  Capture() : clock_(kStart) { testing_support::start_sync(db()); }

  store::Connection& db() { return store_.db(); }

  // The clock moves on by one second before the store is called, so the registers of this save
  // carry a later stamp than a now() taken before it. written_since depends on that.
  void save(const std::string& body, const std::string& day = kDay) {
    clock_.set(now_ += 1000);
    auto d = store_->day(day);
    ASSERT_TRUE(d.ok());
    auto saved = store_->save(day, d->rev, body);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    // The store has to keep the text as given, otherwise a rebuilt page that equals `body` would
    // say nothing about the capture.
    ASSERT_EQ(saved->body, body);
  }

  // The uid of the rebuilt line with this text.
  std::string uid(const std::string& text, const std::string& day = kDay) {
    // A new cache for every call, because a LineCache keeps the units it has settled and would go
    // on answering with the page as it was before the latest save.
    state::LineCache cache(db());
    auto lines = state::day_lines(cache, day);
    EXPECT_TRUE(lines.ok());
    for (const state::Line& l : *lines)
      if (l.text == text) return l.uid;
    ADD_FAILURE() << "no line " << text;
    return "";
  }

  // The registers written since `since` (a stamp), as "uid kind field".
  std::set<std::string> written_since(std::int64_t since) {
    std::set<std::string> out;
    // The comparison is strict so that registers stamped by the save made at `since` itself stay
    // out.
    for (const state::Reg& r : testing_support::registers(db()))
      if (r.ms > since) out.insert(r.uid + " " + r.kind + " " + r.field);
    return out;
  }

  std::string rebuilt(const std::string& day = kDay) { return testing_support::rebuilt_day(db(), day); }

  std::int64_t now() const { return now_; }

  TempStore store_;
  ClockScope clock_;
  std::int64_t now_ = kStart;
};

TEST_F(Capture, NewPageRebuildsTheSameText) {
  // Holds a nested note, a ticked box, a blank line and a final line break. That last break comes
  // back through the day's end line, not through the text of another line.
  const std::string body = "# Plan\n- [ ] one\n  note\n- [x] two\n\ntext\n";
  save(body);
  EXPECT_EQ(rebuilt(), body);
  EXPECT_TRUE(testing_support::dirty(db()).empty());
  for (const state::Reg& r : testing_support::registers(db())) {
    EXPECT_EQ(r.dev, "dev1");
    EXPECT_TRUE(r.out);
  }
}

// An edit here also says the line is not gone: it wins over a removal
// made elsewhere meanwhile.
TEST_F(Capture, EditInPlaceWritesTheTextAndNoPlacement) {
  save("alpha\nbeta\ngamma");
  const std::string beta = uid("beta");
  const std::int64_t before = now();
  save("alpha\nbeta two\ngamma");
  EXPECT_EQ(uid("beta two"), beta);
  EXPECT_EQ(written_since(before), (std::set<std::string>{beta + " l s", beta + " l gone"}));
  EXPECT_EQ(rebuilt(), "alpha\nbeta two\ngamma");
}

TEST_F(Capture, SwapRewritesOneKeyAsOrder) {
  save("alpha\nbeta\ngamma");
  const std::int64_t before = now();
  save("alpha\ngamma\nbeta");
  const auto w = written_since(before);
  // Two neighbours trading places need one new order key. Which of the two lines gets it is left
  // open, so just the field is checked.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w.begin()->find(" l o"), std::string::npos);
  EXPECT_EQ(rebuilt(), "alpha\ngamma\nbeta");
}

TEST_F(Capture, TheUnchangedLineKeepsItsKey) {
  save("xray\nyankee");
  const std::string x = uid("xray"), y = uid("yankee");
  const std::int64_t before = now();
  save("yankee two\nxray");
  // The edited line keeps its uid although it also moved. It is the one that gets a new key, while
  // xray, whose text is unchanged, has no register written.
  EXPECT_EQ(uid("yankee two"), y);
  EXPECT_EQ(written_since(before), (std::set<std::string>{y + " l o", y + " l s", y + " l gone"}));
}

TEST_F(Capture, IndentOnTheSameDayIsAMove) {
  save("- [ ] task\n\nnote");
  const std::string note = uid("note");
  const std::int64_t before = now();
  save("- [ ] task\n\n  note");
  EXPECT_EQ(uid("  note"), note);
  const auto w = written_since(before);
  // The day stays the same, so the new parent and order go into "p", and "at", which also holds
  // the day, is left alone.
  EXPECT_TRUE(w.count(note + " l p")) << ::testing::PrintToString(w);
  EXPECT_FALSE(w.count(note + " l at"));
  EXPECT_EQ(rebuilt(), "- [ ] task\n\n  note");
}

TEST_F(Capture, RemovalTakesTheLinesUnderTheTask) {
  save("- [ ] task\n  note\nafter");
  const std::string task = uid("- [ ] task"), note = uid("  note");
  save("after");
  EXPECT_EQ(testing_support::value_of(db(), "t", task, "gone"), "true");
  // The note's "gone" holds the task's uid instead of true, which ties it to the task: it is
  // hidden while the task is, and shows again once the task is live.
  EXPECT_EQ(testing_support::value_of(db(), "l", note, "gone"), "\"" + task + "\"");
  EXPECT_EQ(rebuilt(), "after");

  // Brought back as it was, the task and its note come back together.
  save("- [ ] task\n  note\nafter");
  EXPECT_EQ(testing_support::value_of(db(), "t", task, "gone"), "false");
  EXPECT_EQ(rebuilt(), "- [ ] task\n  note\nafter");
}

TEST_F(Capture, NothingToCaptureWritesNothing) {
  save("alpha");
  const auto before = testing_support::registers(db()).size();
  ASSERT_TRUE(store_->save(kDay, store_->day(kDay)->rev, "alpha").ok());
  EXPECT_EQ(testing_support::registers(db()).size(), before);
}

}  // namespace capture_test
}  // namespace
