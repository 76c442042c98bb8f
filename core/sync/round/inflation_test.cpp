// Files whose changes inflate far beyond their size, through a real folder:
// what they inflate to counts towards the round's read budget, and a file
// that would inflate past a whole round is passed over as damaged without
// being inflated, while the rounds go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/keys/content.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/receive.h"
#include "core/sync/round/round.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {

namespace sync = corvane::sync;
namespace doc = corvane::sync::doc;
using testing_support::account_key;
using testing_support::kv;
using testing_support::TempDir;
using testing_support::TempStore;

const std::string kDamaged =
    "Some synced files can't be opened: damaged, or written with another recovery key. Sync goes on with "
    "everything else.";
// The synced settings that take any text: each change below fills them all.
const char* const kKeys[] = {"tracking", "nudge_at", "view",     "nudge",  "panda_name", "habits",
                             "checkins", "quiet_from", "quiet_to", "weekly", "labels"};
// Close to the largest value one change may hold: deflated, a few KiB.
const std::string kHuge = std::string(4'000'000, 'z');

struct Inflation : ::testing::Test {
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override { sync::set_pauses_for_testing(true); }
};

doc::Doc loaded(store::Connection& db) {
  auto d = doc::load(db);
  EXPECT_TRUE(d.ok());
  return std::move(*d);
}

// Another device writing files by hand, as anyone with the recovery words
// could: its own document, cut into files sealed with the account key.
struct Writer {
  explicit Writer(std::string device) : id(std::move(device)) {}
  std::string id;
  TempStore s;
  doc::Doc d = loaded(s.db());
  std::int64_t ms = store::now_ms() + 1000;

  // One change setting every key of `keys` to `text`, as frames.
  sync::Bytes change(const std::vector<std::string>& keys, const std::string& text) {
    std::vector<sync::state::Reg> regs;
    for (const std::string& k : keys) {
      sync::state::Reg r;
      r.kind = "s";
      r.uid = k;
      r.field = "v";
      r.ms = ++ms;
      r.dev = id;
      r.val = "\"" + text + "\"";
      regs.push_back(std::move(r));
    }
    auto frames = doc::record(d, regs);
    EXPECT_TRUE(frames.ok() && *frames);
    return frames.ok() && *frames ? **frames : sync::Bytes();
  }
  void put(sync::Folder& place, std::int64_t n, const std::vector<sync::Bytes>& changes) {
    sync::Bytes payload;
    for (const auto& c : changes) payload.insert(payload.end(), c.begin(), c.end());
    sync::Content c;
    c.at = store::now();
    c.name = "Hand-made";
    const std::span<const std::uint8_t> parts[] = {payload};
    const auto plain = sync::plaintext(c, parts);
    auto sealed = sync::crypt::seal(testing_support::sync_keys(1), sync::file_name(id, n), plain.span());
    ASSERT_TRUE(sealed.ok());
    ASSERT_LT(sealed->size(), 1u << 20);  // small on the way
    ASSERT_TRUE(place.put(sync::file_name(id, n), *sealed).ok());
  }
};

std::string setting(TempStore& s, const std::string& key) {
  auto v = s->setting(key);
  EXPECT_TRUE(v.ok());
  return v && *v ? **v : "";
}
// Its first characters, for messages that stay readable.
std::string start_of(TempStore& s, const std::string& key) { return setting(s, key).substr(0, 40); }

std::vector<std::string> all_keys() { return {std::begin(kKeys), std::end(kKeys)}; }

// A device at a folder that has met another and settled.
struct Settled {
  TempDir dir;
  sync::Folder place{dir.path()};
  TempStore me;
  Writer other{"3333333333333333"};
  void start() {
    ASSERT_TRUE(me->sync_on(place, "folder", dir.path().string(), "Me", account_key(), true).ok());
    other.put(place, 1, {other.change({"nudge_at"}, "08:30")});
    round(0);
    ASSERT_EQ(setting(me, "nudge_at"), "08:30");
  }
  sync::RoundReport round(std::int64_t waiting) {
    auto r = me->sync_run(place, account_key());
    EXPECT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.ok() ? r->waiting : -1, waiting);
    return r.ok() ? *r : sync::RoundReport{};
  }
};

TEST_F(Inflation, AFileThatWouldInflatePastARoundIsPassedOverAsDamaged) {
  Settled t;
  t.start();
  // Two changes of 44 MB each in one small file, then a small file.
  Writer w{"1111111111111111"};
  w.put(t.place, 1, {w.change(all_keys(), kHuge), w.change(all_keys(), kHuge + "y")});
  Writer again{"1111111111111111"};  // a change that needs none of the first file's
  again.put(t.place, 2, {again.change({"view"}, "week")});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    t.round(1);
    EXPECT_EQ(start_of(t.me, "view"), "week");
    EXPECT_EQ(start_of(t.me, "nudge_at"), "08:30");
    EXPECT_LT(setting(t.me, "panda_name").size(), 100u);
    EXPECT_EQ(kv(t.me.db(), "error"), kDamaged);
  }
}

TEST_F(Inflation, WhatChangesInflateToCountsTowardsTheRoundsBudget) {
  // A budget of 8 MiB in place of 64 keeps the files small on disk.
  sync::set_read_budget_for_testing(8 << 20);
  Settled t;
  t.start();
  // Two files of 5 and 4 MB once inflated spend the budget; the third
  // waits for the next round.
  const std::string big(1'000'000, 'z');
  Writer w{"1111111111111111"};
  w.put(t.place, 1, {w.change({"checkins", "habits", "labels", "nudge", "quiet_from"}, big)});
  w.put(t.place, 2, {w.change({"quiet_to", "tracking", "view", "weekly"}, big + "y")});
  w.put(t.place, 3, {w.change({"panda_name"}, "Bao")});

  EXPECT_EQ(t.round(1).read, 2);
  EXPECT_TRUE(setting(t.me, "view") == big + "y");
  EXPECT_EQ(start_of(t.me, "panda_name"), "");

  EXPECT_EQ(t.round(0).read, 1);
  EXPECT_EQ(start_of(t.me, "panda_name"), "Bao");
  sync::set_read_budget_for_testing(0);
}

// The same with the lowered budget: a file that would inflate past it is
// never taken in, whichever device is read first.
TEST_F(Inflation, TheLargestFileIsAWholeRoundsBudget) {
  sync::set_read_budget_for_testing(8 << 20);
  Settled t;
  t.start();
  const std::string big(1'000'000, 'z');
  Writer over{"1111111111111111"}, within{"2222222222222222"};
  over.put(t.place, 1, {over.change({"checkins", "habits", "labels", "nudge", "quiet_from", "quiet_to", "tracking",
                                     "view", "weekly"},
                                    big)});
  within.put(t.place, 1, {within.change({"view", "nudge"}, big + "y")});
  t.round(1);
  EXPECT_TRUE(setting(t.me, "view") == big + "y");
  EXPECT_EQ(start_of(t.me, "weekly"), "");
  EXPECT_EQ(kv(t.me.db(), "error"), kDamaged);
  sync::set_read_budget_for_testing(0);
}

}  // namespace
