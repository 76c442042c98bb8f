// Merging the document's winners into this device's registers: the edge
// cases one table each, and two devices trading changes until they agree.
#include "core/sync/state/merge_regs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/sync/state/device.h"
#include "core/sync/state/doc.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/publish.h"
#include "core/testing/store_fixture.h"

namespace {
namespace merge_regs_test {

namespace doc = corvane::sync::doc;
namespace state = corvane::sync::state;
using state::Reg;
using testing_support::column;
using testing_support::ClockScope;
using testing_support::TempStore;

// In milliseconds, like the stamps. Tests that pin the clock to it can name exact expected stamps,
// such as kNow + 1001.
constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
const std::string kMe = "00000000000000aa";
// This drop value still carries the line "- [ ] a". kPurge below has the same shape with its texts
// emptied, which is the difference the purge rules turn on.
const std::string kDrop = R"(["2024-01-01",100,"- [ ] a",null,null,0,"a"])";
const std::string kPurge = R"(["2024-01-01",100,"",null,null,0,""])";

Reg reg(std::string kind, std::string uid, std::string field, std::int64_t ms, std::string dev, std::string val) {
  Reg r;
  r.kind = std::move(kind);
  r.uid = std::move(uid);
  r.field = std::move(field);
  r.ms = ms;
  r.dev = std::move(dev);
  r.val = std::move(val);
  return r;
}

// A register as the table holds it afterwards; ms 0 matches any stamp at
// or after the clock.
struct Row {
  std::string key;  // "kind uid field"
  std::string dev, val;
  std::int64_t ms;
  bool out;
};

// A register put into the table before the merge. With `out` true it stands for a local change not
// yet published, which merge protects from a newer value, though not from a purge.
struct Stored {
  Reg reg;
  bool out;
};

// Each case gets its own store, puts `stored` in without going through merge, merges `batch` once,
// and then compares the table, the won keys and the ahead mark.
TEST(Merge, EdgeCases) {
  ClockScope clock(kNow);
  struct Case {
    const char* what;
    std::vector<Stored> stored;
    std::vector<Reg> batch;
    // Rows not named here go unchecked: the case of the field without a blank value lists just
    // `done` and leaves the stored drop out.
    std::vector<Row> after;
    // Has to be in sorted order, because the query it is compared with sorts the keys: "t u gone"
    // comes before "t u s".
    std::vector<std::string> won;
    bool ahead = false;
  };
  // Where a purge holds something back, merge writes drop, gone and an empty text anew under this
  // device's id, flagged as outgoing. The three share one stamp: the clock, or one past a later
  // stamp that has to be beaten. A text at kNow + 1000 gives kNow + 1001, while a note at 9 leaves
  // the stamp at kNow.
  const Case cases[] = {
      {"an equal register is neither stored nor won",
       {{reg("t", "u", "note", 5, "b", "\"x\""), false}},
       {reg("t", "u", "note", 5, "b", "\"x\"")},
       {{"t u note", "b", "\"x\"", 5, false}},
       {}},
      {"a differing one replaces what is stored",
       {{reg("t", "u", "note", 5, "b", "\"x\""), false}},
       {reg("t", "u", "note", 4, "c", "\"y\"")},
       {{"t u note", "c", "\"y\"", 4, false}},
       {"t u note"}},
      {"an unsent local value is kept",
       {{reg("t", "u", "note", 5, kMe, "\"mine\""), true}},
       {reg("t", "u", "note", 9, "b", "\"theirs\"")},
       {{"t u note", kMe, "\"mine\"", 5, true}},
       {}},
      {"a purge replaces an unsent drop",
       {{reg("t", "u", "drop", 5, kMe, kDrop), true}},
       {reg("t", "u", "drop", 4, "b", kPurge)},
       {{"t u drop", "b", kPurge, 4, false}},
       {"t u drop"}},
      {"an unsent purge stays",
       {{reg("t", "u", "drop", 5, kMe, kPurge), true}},
       {reg("t", "u", "drop", 6, "b", kPurge)},
       {{"t u drop", kMe, kPurge, 5, true}},
       {}},
      {"a purge and another's text in one batch: the purge is written again",
       {},
       {reg("t", "u", "drop", 5, "b", kPurge), reg("t", "u", "s", kNow + 1000, "c", "\"secret\"")},
       {{"t u drop", kMe, kPurge, kNow + 1001, true},
        {"t u gone", kMe, "true", kNow + 1001, true},
        {"t u s", kMe, "\"\"", kNow + 1001, true}},
       {"t u drop"}},
      {"a stored purge holds back a note and a line text of the uid",
       {{reg("t", "u", "drop", 5, "b", kPurge), false}},
       {reg("t", "u", "note", 9, "c", "\"n\"")},
       {{"t u drop", kMe, kPurge, kNow, true}, {"t u gone", kMe, "true", kNow, true}, {"t u s", kMe, "\"\"", kNow, true}},
       {}},
      {"gone and an empty text of a purged task are not held back",
       {{reg("t", "u", "drop", 5, "b", kPurge), false}},
       {reg("t", "u", "gone", 9, "c", "true"), reg("t", "u", "s", 9, "c", "\"\"")},
       {{"t u drop", "b", kPurge, 5, false}, {"t u gone", "c", "true", 9, false}, {"t u s", "c", "\"\"", 9, false}},
       {"t u gone", "t u s"}},
      {"a field without a blank value passes a purge",
       {{reg("t", "u", "drop", 5, "b", kPurge), false}},
       {reg("t", "u", "done", 9, "c", "null")},
       {{"t u done", "c", "null", 9, false}},
       {"t u done"}},
      {"61 days ahead marks ahead and is stored",
       {},
       {reg("t", "u", "note", kNow + 61 * kDay, "b", "\"x\"")},
       {{"t u note", "b", "\"x\"", kNow + 61 * kDay, false}},
       {"t u note"},
       true},
      {"a demoted stamp marks ahead too",
       {},
       {reg("t", "u", "note", 5 - state::kDemotion, "b", "\"x\"")},
       {{"t u note", "b", "\"x\"", 5 - state::kDemotion, false}},
       {"t u note"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempStore s;
    auto& db = s.db();
    // A purge that is written again is stamped with this id, so merge fails in those cases without
    // it.
    ASSERT_TRUE(state::kv_set(db, "device", kMe).ok());
    // put_reg sets the starting rows as they are, flag included, so no merge rule has touched them
    // before the batch arrives.
    for (const Stored& st : c.stored) ASSERT_TRUE(state::put_reg(db, st.reg, st.out).ok());
    ASSERT_TRUE(db.begin_immediate().ok());
    auto merged = state::merge(db, c.batch);
    ASSERT_TRUE(merged.ok()) << merged.error().text();
    ASSERT_TRUE(db.commit().ok());
    for (const Row& want : c.after) {
      auto parts = doc::split_key(want.key);
      auto got = state::read_reg(db, parts->kind, parts->uid, parts->field);
      // Two layers are checked: that the read succeeded, and that it found a row. The lines below
      // dereference both.
      ASSERT_TRUE(got.ok() && *got) << want.key;
      EXPECT_EQ((*got)->dev, want.dev) << want.key;
      EXPECT_EQ((*got)->val, want.val) << want.key;
      EXPECT_EQ((*got)->ms, want.ms) << want.key;
      // The flag is not a member of Reg, so read_reg cannot deliver it and the column is read by
      // itself.
      auto out = db.query_int("SELECT out FROM sync_reg WHERE uid = ?2 AND kind = ?1 AND field = ?3", parts->kind,
                              parts->uid, parts->field);
      EXPECT_EQ(**out != 0, want.out) << want.key;
    }
    EXPECT_EQ(column(db, "SELECT kind || ' ' || uid || ' ' || field FROM sync_won ORDER BY 1"), c.won);
    // Whether the entry exists is what counts; its value is not looked at.
    EXPECT_EQ(state::kv_get(db, "ahead")->has_value(), c.ahead);
  }
}

// The device id is needed just when a purge has to be written again, so its absence shows only
// then and not on an ordinary merge.
TEST(Merge, HeldBackPurgeNeedsTheDeviceId) {
  ClockScope clock(kNow);
  TempStore s;
  auto& db = s.db();
  // A note with no purge for its uid: nothing has to be written in this device's name, so the
  // merge succeeds without an id.
  const std::vector<Reg> quiet = {reg("t", "u", "note", 9, "c", "\"n\"")};
  ASSERT_TRUE(state::merge(db, quiet).ok());
  // The same note now comes with a purge of its uid. Holding it back means writing the purge
  // again, and there is no id to write it under.
  const std::vector<Reg> held = {reg("t", "u", "drop", 5, "b", kPurge), reg("t", "u", "note", 9, "c", "\"n\"")};
  auto merged = state::merge(db, held);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().text(), "Sync has lost its device id.");
}

TEST(Merge, JoiningMarksUidsHeardFromOthers) {
  TempStore s;
  auto& db = s.db();
  ASSERT_TRUE(state::kv_set(db, "device", kMe).ok());
  // "both" and "mine" have registers here before joining starts, which is what sets their `mine`
  // mark. The batch then decides `heard`.
  ASSERT_TRUE(state::put_reg(db, reg("t", "both", "s", 5, kMe, "\"a\""), false).ok());
  ASSERT_TRUE(state::put_reg(db, reg("t", "mine", "s", 5, kMe, "\"a\""), false).ok());
  ASSERT_TRUE(state::start_joining(db).ok());
  // The register of "mine" carries this device's own id, so it does not count as heard from
  // others. "hand" is of kind k and gets no row at all, unlike the kinds t, l and r.
  const std::vector<Reg> batch = {reg("t", "both", "s", 6, "b", "\"b\""), reg("l", "new", "s", 6, "b", "\"n\""),
                                  reg("t", "mine", "note", 6, kMe, "\"m\""), reg("k", "hand", "task", 6, "b", "\"\""),
                                  reg("r", "rout", "min", 6, "b", "30")};
  ASSERT_TRUE(state::merge(db, batch).ok());
  // The two digits are `mine` and `heard`: "both 11" was here and also came from device b, "mine
  // 10" came back only from this device, "new 01" was unknown here.
  EXPECT_EQ(column(db, "SELECT uid || ' ' || mine || heard FROM sync_join ORDER BY uid"),
            (std::vector<std::string>{"both 11", "mine 10", "new 01", "rout 01"}));
  // Not joining: no marks.
  ASSERT_TRUE(state::end_joining(db).ok());
  // This register comes from another device and would be marked as heard during joining. The empty
  // table also shows that end_joining took away the four earlier rows.
  ASSERT_TRUE(state::merge(db, std::vector<Reg>{reg("l", "other", "s", 7, "b", "\"o\"")}).ok());
  EXPECT_EQ(column(db, "SELECT uid FROM sync_join"), std::vector<std::string>{});
}

// Runs the same merge with and without the "imported" entry. Without it no day may be put off,
// whatever changed.
TEST(Merge, DaysOfChangedLinesArePutOffOnceImported) {
  for (bool imported : {false, true}) {
    SCOPED_TRACE(imported ? "imported" : "not imported");
    TempStore s;
    auto& db = s.db();
    ASSERT_TRUE(state::kv_set(db, "device", kMe).ok());
    if (imported) {
      ASSERT_TRUE(state::kv_set(db, "imported", "1").ok());
    }
    ASSERT_TRUE(state::put_reg(db, reg("l", "L", "at", 5, "b", R"(["2024-03-01","","a"])"), false).ok());
    ASSERT_TRUE(state::put_reg(db, reg("l", "L", "s", 5, "b", "\"x\""), false).ok());
    ASSERT_TRUE(state::put_reg(db, reg("t", "T", "at", 5, "b", R"(["2024-03-07","","a"])"), false).ok());
    ASSERT_TRUE(state::put_reg(db, reg("t", "T", "s", 5, "b", "\"[ ] t\""), false).ok());
    // K is tied to the task T by this value alone. The batch changes just K's `on`, so T's day,
    // 2024-03-07, can be found only by following it.
    ASSERT_TRUE(state::put_reg(db, reg("k", "K", "v", 5, "b", R"(["T",1])"), false).ok());
    // The line moves to another day: the day it stands on now is put off.
    const std::vector<Reg> batch = {reg("l", "L", "at", 6, "b", R"(["2024-03-05","","a"])"),
                                    reg("k", "K", "on", 6, "b", "true")};
    ASSERT_TRUE(state::merge(db, batch).ok());
    // The line's old day, 2024-03-01, is expected and its new one, 2024-03-05, is not.
    const std::vector<std::string> later =
        imported ? std::vector<std::string>{"2024-03-01", "2024-03-07"} : std::vector<std::string>{};
    EXPECT_EQ(column(db, "SELECT id FROM sync_dirty WHERE kind = 'later' ORDER BY id"), later);
  }
}

// ---- Two devices ----

// A device: its database and its loaded shared document.
struct Replica {
  // Uses EXPECT because the ASSERT macros return from the function they stand in, which a
  // constructor does not allow. The id has to be set before the first write, since registers carry
  // it.
  explicit Replica(const std::string& id) {
    EXPECT_TRUE(state::kv_set(store.db(), "device", id).ok());
    auto d = doc::load(store.db());
    EXPECT_TRUE(d.ok());
    document = std::move(*d);
  }
  store::Connection& db() { return store.db(); }
  // A local edit stamped with g_now. `val` is JSON text, so a string needs its own quotes: "\"x\""
  // writes x, and "null" writes a null.
  void write(const std::string& kind, const std::string& uid, const std::string& field, const std::string& val) {
    auto w = state::writer(db());
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(state::touch_reg(*w, testing_support_now(), kind, uid, field, nlohmann::json::parse(val)).ok());
  }
  // Defined further down, after g_now, which this struct comes before.
  static std::int64_t testing_support_now();
  void publish() {
    ASSERT_TRUE(db().begin_immediate().ok());
    // One call takes a limited number of registers and bytes, so it is repeated until nothing is
    // left waiting. All rounds share one transaction.
    for (;;) {
      auto more = state::publish(db(), document, 5000);
      ASSERT_TRUE(more.ok()) << more.error().text();
      if (!*more) break;
    }
    ASSERT_TRUE(db().commit().ok());
  }
  // Takes in everything the other has: merges its document, re-picks the
  // changed keys and those of the clock check, and merges the winners.
  void receive(Replica& from) {
    // The whole document is sent, not just what is new, so receiving the same changes twice has to
    // be harmless.
    const doc::Bytes bytes = doc::save(from.document);
    auto changed = doc::merge(document, bytes);
    ASSERT_TRUE(changed.ok()) << changed.error().text();
    ASSERT_TRUE(db().begin_immediate().ok());
    // Keeps the received bytes in the database as well, in the same transaction as the registers
    // picked from them, so the two cannot drift apart.
    ASSERT_TRUE(doc::append(db(), bytes).ok());
    auto clock = state::check_clock(db());
    ASSERT_TRUE(clock.ok());
    // Time passing can change a winner without any new change arriving, so the keys from the clock
    // check join the changed ones. A key may be in both lists; sorting first matters because
    // unique drops only neighbouring duplicates, and merge expects one register per key.
    std::vector<std::string> keys = *changed;
    for (const auto& k : *clock) keys.push_back(doc::key(k.kind, k.uid, k.field));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto winners = state::pick_winners(document, keys);
    ASSERT_TRUE(winners.ok());
    auto merged = state::merge(db(), *winners);
    ASSERT_TRUE(merged.ok()) << merged.error().text();
    // Merge notes the won keys here for a later step that this test does not have, so they are
    // cleared before the commit.
    ASSERT_TRUE(db().exec("DELETE FROM sync_won").ok());
    ASSERT_TRUE(db().commit().ok());
  }
  // Every register as "kind uid field ms dev val".
  std::vector<std::string> registers() {
    // The out flag is not part of the text: two devices count as agreeing when stamps, devices and
    // values match, even if something still waits to be sent.
    return column(db(), "SELECT kind || ' ' || uid || ' ' || field || ' ' || ms || ' ' || dev || ' ' || val "
                        "FROM sync_reg ORDER BY uid, kind, field");
  }

  TempStore store;
  doc::Doc document;
};

// The time that writes are stamped with, shared by both replicas. It is separate from the
// ClockScope, so a test that advances it must set the clock too, and one that needs a known start
// must reset it.
std::int64_t g_now = kNow;
std::int64_t Replica::testing_support_now() { return g_now; }

// Publishes and trades both ways until both hold the same registers.
void settle(Replica& a, Replica& b) {
  // One round is not enough when a merge itself writes registers, as a held-back purge does: b
  // publishes before it receives, so what it writes while receiving travels in the next round.
  for (int round = 0; round < 3; ++round) {
    a.publish();
    b.publish();
    b.receive(a);
    a.receive(b);
  }
}

TEST(Merge, TwoDevicesConverge) {
  ClockScope clock(kNow);
  // A new seed on each run. The trace prints it on failure, and putting that number in place of
  // `random()` below repeats the run.
  std::mt19937 random(std::random_device{}());
  const unsigned seed = random();
  SCOPED_TRACE("seed " + std::to_string(seed));
  random.seed(seed);
  Replica a("00000000000000aa"), b("00000000000000bb");
  const std::vector<std::string> uids = {"u1", "u2", "u3"};
  const std::vector<std::string> fields = {"note", "link", "s"};
  for (int step = 0; step < 60; ++step) {
    // Moves on by 1 to 3 ms, so no two writes share a stamp, not even across the devices.
    g_now += 1 + static_cast<std::int64_t>(random() % 3);
    clock.set(g_now);
    Replica& r = random() % 2 ? a : b;
    const std::string& uid = uids[random() % uids.size()];
    const std::string& field = fields[random() % fields.size()];
    // Ends in the step number, so no two writes have the same value and a register shows which
    // write won.
    const std::string text = (field == "link" ? "https://example.com/" : "") + std::to_string(step);
    r.write("t", uid, field, "\"" + text + "\"");
    // A quarter of the steps sends a's changes to b and a quarter b's to a. The other half sends
    // nothing, so edits of the same key pile up on both sides unseen.
    switch (random() % 4) {
      case 0: a.publish(); b.receive(a); break;
      case 1: b.publish(); a.receive(b); break;
      default: break;
    }
  }
  settle(a, b);
  EXPECT_EQ(a.registers(), b.registers());
  EXPECT_EQ(a.registers().size(), uids.size() * fields.size());
}

TEST(Merge, APurgedTextNeverComesBack) {
  // The test before may have moved the shared time on; start from a known value again.
  g_now = kNow;
  ClockScope clock(g_now);
  Replica a("00000000000000aa"), b("00000000000000bb");
  a.write("t", "task", "s", "\"[ ] secret plan\"");
  a.write("t", "task", "drop", "null");
  // Both devices must hold the task before they part ways, or B would have nothing to edit.
  settle(a, b);
  // A purges the task; B, not knowing, edits its text later.
  g_now += 10;
  clock.set(g_now);
  // These three registers are the same set that merge writes when it has to repeat a purge.
  a.write("t", "task", "drop", kPurge);
  a.write("t", "task", "gone", "true");
  a.write("t", "task", "s", "\"\"");
  g_now += 10;
  clock.set(g_now);
  // Written at kNow + 20, against kNow + 10 for A's empty text. By stamp alone the secret would
  // win, so only the purge rule can keep it out.
  b.write("t", "task", "s", "\"[ ] secret plan, revised\"");
  settle(a, b);
  EXPECT_EQ(a.registers(), b.registers());
  for (Replica* r : {&a, &b}) {
    EXPECT_EQ(*state::read_json(r->db(), "t", "task", "s"), "");
    EXPECT_TRUE(state::is_purged_drop((*state::read_reg(r->db(), "t", "task", "drop"))->val));
    // Looks through every register, not just the text, so a copy left in the drop value would be
    // found too.
    for (const std::string& text : r->registers()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace merge_regs_test
}  // namespace

namespace {
namespace merge_regs_test {

// Merging a batch (one register per key, as the document's winners come)
// a second time stores nothing and wins no key; a purge held back again is
// only written again with a later stamp, its values as they were. Random
// batches over a few keys, some purges among them.
TEST(Merge, MergingTwiceChangesNothingMore) {
  ClockScope clock(kNow);
  std::mt19937 random(std::random_device{}());
  const unsigned seed = random();
  SCOPED_TRACE("seed " + std::to_string(seed));
  random.seed(seed);
  const std::vector<std::string> uids = {"u1", "u2", "u3"};
  const std::vector<std::string> fields = {"s", "note", "drop", "gone"};
  const std::vector<std::string> devs = {kMe, "00000000000000bb", "00000000000000cc"};
  // Leaves out stamp and device, because a purge held back again gets a later stamp. The out flag
  // is included and has to stay the same.
  const std::string rows = "SELECT kind || ' ' || uid || ' ' || field || ' ' || val || ' ' || out FROM sync_reg "
                           "ORDER BY 1";
  for (int trial = 0; trial < 20; ++trial) {
    TempStore s;
    auto& db = s.db();
    ASSERT_TRUE(state::kv_set(db, "device", kMe).ok());
    // One register per key: try_emplace keeps the first one drawn and ignores later ones, so a
    // batch has at most 8 registers.
    std::map<std::string, Reg> by_key;
    for (int i = 0; i < 8; ++i) {
      const std::string& field = fields[random() % fields.size()];
      std::string val = field == "drop" ? (random() % 2 ? kPurge : kDrop)
                        : field == "gone" ? "true"
                                          : "\"" + std::to_string(random() % 3) + "\"";
      // Stamps run from 1 to 50, far below the clock, and often tie, so the device and the value
      // matter as well.
      Reg r = reg("t", uids[random() % uids.size()], field, 1 + random() % 50, devs[random() % devs.size()], val);
      by_key.try_emplace(doc::key(r.kind, r.uid, r.field), r);
    }
    std::vector<Reg> batch;
    for (auto& [key, r] : by_key) batch.push_back(r);
    // The map hands the registers out in key order; shuffling lets a purge come before or after
    // the fields it affects.
    std::shuffle(batch.begin(), batch.end(), random);
    ASSERT_TRUE(state::merge(db, batch).ok());
    const auto before = column(db, rows);
    // Without this the keys won by the first merge would still be there and hide whether the
    // second one won any.
    ASSERT_TRUE(db.exec("DELETE FROM sync_won").ok());
    ASSERT_TRUE(state::merge(db, batch).ok());
    EXPECT_EQ(column(db, rows), before) << "trial " << trial;
    EXPECT_EQ(column(db, "SELECT uid FROM sync_won"), std::vector<std::string>{}) << "trial " << trial;
  }
}

}  // namespace merge_regs_test
}  // namespace
