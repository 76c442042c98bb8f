// The registers applying a task reads, in one statement, are what reading
// them one at a time gives, over random tables: absent registers, values
// that are not JSON, stamps at or below 0, and registers of other kinds or
// fields under the same uid.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sync/state/apply.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

namespace state = corvane::sync::state;
using testing_support::TempStore;

TEST(TaskRegisters, SameAsReadingEachRegisterAlone) {
  // Mixes JSON of several types with text that does not parse, such as {bad, which must read as
  // null both ways.
  const std::vector<std::string> values = {"null",  "true", "false", "\"s\"", "7", "{bad", "",
                                           "[\"2024-05-01\",\"p\",\"a0\"]", "[1,2,3,4]"};
  // The stamps lie on both sides of the bound that 'gone' has: -5 and 0 do not count as written, 1
  // and 99 do.
  const std::vector<std::int64_t> stamps = {-5, 0, 1, 99};
  std::mt19937 rng(4105);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  TempStore s;
  store::Connection& db = s.db();
  testing_support::start_sync(db, "aaaa");
  for (int round = 0; round < 40; ++round) {
    // Without this, registers of earlier rounds would pile up in the table through the forty
    // rounds.
    ASSERT_TRUE(db.exec("DELETE FROM sync_reg").ok());
    std::vector<std::string> uids;
    for (int u = 0; u < 8; ++u) uids.push_back("u" + std::to_string(round) + "-" + std::to_string(u));
    // Kinds 'l' and 'r' and the fields 's' and 'o' are decoys under the same uid: a statement that
    // forgot to filter by kind or field would pick up their values.
    for (const std::string& uid : uids)
      for (const char* kind : {"t", "l", "r"})
        for (const char* field : {"slot", "rout", "drop", "at", "gone", "added", "done", "rem", "note", "link", "mute",
                                  "place", "s", "o"}) {
          // Leaves out about a third, so absent registers are covered: of 8 * 3 * 14 = 336
          // possible ones a round, some 224 are written.
          if (pick(3) == 0) continue;
          state::Reg r;
          r.kind = kind;
          r.uid = uid;
          r.field = field;
          r.ms = stamps[pick(stamps.size())];
          r.dev = "aaaa";
          r.val = values[pick(values.size())];
          ASSERT_TRUE(state::put_reg(db, r, false).ok());
        }
    for (const std::string& uid : uids) {
      auto got = state::task_registers(db, uid);
      ASSERT_TRUE(got.ok());
      std::vector<nlohmann::json> one_by_one;
      // The order here fixes the indexes compared below. 'gone' is missing because it is a flag
      // that also depends on its stamp.
      for (const char* field :
           {"slot", "rout", "drop", "at", "added", "done", "rem", "note", "link", "mute", "place"}) {
        auto v = state::read_json(db, "t", uid, field);
        ASSERT_TRUE(v.ok());
        one_by_one.push_back(*v);
      }
      // Read as a whole register, since read_json gives the value without the stamp.
      auto gone = state::read_reg(db, "t", uid, "gone");
      ASSERT_TRUE(gone.ok());
      // The stored text must be exactly true: with stamp 1 it counts, with stamp 0 it does not,
      // and neither does 7 with stamp 99.
      const bool gone_mark = *gone && (*gone)->ms > 0 && (*gone)->val == "true";
      EXPECT_EQ(got->slot, one_by_one[0]) << uid;
      EXPECT_EQ(got->rout, one_by_one[1]) << uid;
      EXPECT_EQ(got->drop, one_by_one[2]) << uid;
      EXPECT_EQ(got->at, one_by_one[3]) << uid;
      EXPECT_EQ(got->added, one_by_one[4]) << uid;
      EXPECT_EQ(got->done, one_by_one[5]) << uid;
      EXPECT_EQ(got->rem, one_by_one[6]) << uid;
      EXPECT_EQ(got->note, one_by_one[7]) << uid;
      EXPECT_EQ(got->link, one_by_one[8]) << uid;
      EXPECT_EQ(got->mute, one_by_one[9]) << uid;
      EXPECT_EQ(got->place, one_by_one[10]) << uid;
      EXPECT_EQ(got->gone, gone_mark) << uid;
    }
  }
}

}  // namespace
