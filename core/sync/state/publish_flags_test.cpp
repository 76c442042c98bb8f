// Publishing clears the outgoing flags of exactly the registers it read:
// the first ones in key order, as many as the limit lets through, and
// nothing else, over random tables of registers (keys that are prefixes of
// one another, bytes above 0x7f, values the check leaves out).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/sync/state/kv.h"
#include "core/sync/state/publish.h"
#include "core/testing/store_fixture.h"

namespace {

namespace doc = corvane::sync::doc;
namespace state = corvane::sync::state;
using state::Reg;
using testing_support::ClockScope;
using testing_support::TempStore;

using Key = std::tuple<std::string, std::string, std::string>;  // uid, kind, field

// The query has no ORDER BY; sorting happens here, by uid, then kind, then field, and std::string
// compares bytes as unsigned values. The expected order is therefore worked out apart from any
// order SQL uses.
std::vector<Key> outgoing(store::Connection& db) {
  auto q = db.prepare("SELECT uid, kind, field FROM sync_reg WHERE out = 1");
  EXPECT_TRUE(q.ok());
  std::vector<Key> keys;
  for (;;) {
    auto row = q->step();
    EXPECT_TRUE(row.ok());
    if (!*row) break;
    keys.emplace_back(q->text(0), q->text(1), q->text(2));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(PublishFlags, EachCallClearsTheFirstRegistersInKeyOrderOverRandomTables) {
  // Names chosen so that a different comparison would pick different first registers: by bytes "B"
  // comes before "a", "a" before "a ", "u1" before "u10", and "\xc3\xa9" after "z".
  const std::vector<std::string> uids = {"a", "a ", "a0", "ab", "B", "b", "u1", "u10", "u1\xc3\xa9", "\xc3\xa9", "z"};
  const std::vector<std::pair<std::string, std::string>> kinds_fields = {
      {"t", "note"}, {"t", "text"}, {"l", "text"}, {"s", "v"}};
  std::mt19937_64 rng(4112);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int run = 0; run < 60; ++run) {
    ClockScope clock{1'750'000'000'000};
    TempStore s;
    store::Connection& db = s.db();
    ASSERT_TRUE(state::kv_set(db, "device", "00000000000000aa").ok());
    ASSERT_TRUE(db.begin_immediate().ok());
    for (const std::string& uid : uids)
      for (const auto& [kind, field] : kinds_fields) {
        if (pick(3) == 0) continue;
        Reg r;
        r.kind = kind;
        r.uid = uid;
        r.field = field;
        r.ms = 10 + static_cast<std::int64_t>(pick(5));
        r.dev = "00000000000000aa";
        r.val = pick(6) == 0 ? "7" : "\"x" + std::to_string(pick(9)) + "\"";
        // About one register in four is stored without the outgoing flag, so a publish that
        // counted or touched those would miss the expected remainder.
        ASSERT_TRUE(state::put_reg(db, r, pick(4) != 0).ok());
      }
    ASSERT_TRUE(db.commit().ok());
    auto d = doc::load(db);
    ASSERT_TRUE(d.ok());
    // Limits average 4 and a table holds at most 11 * 4 = 44 registers, so the loop normally
    // drains it well before 40 calls.
    for (int call = 0; call < 40; ++call) {
      const std::vector<Key> before = outgoing(db);
      const std::int64_t limit = 1 + static_cast<std::int64_t>(pick(7));
      // These values are a few bytes long, so the limit alone decides how many registers are read,
      // not the byte budget. With 5 waiting and a limit of 7, all 5 are read and the answer is
      // false.
      const std::size_t read = std::min(before.size(), static_cast<std::size_t>(limit));
      ASSERT_TRUE(db.begin_immediate().ok());
      auto more = state::publish(db, *d, limit);
      ASSERT_TRUE(more.ok()) << more.error().text();
      ASSERT_TRUE(db.commit().ok());
      EXPECT_EQ(*more, before.size() > read) << "run " << run << ", call " << call;
      const std::vector<Key> left(before.begin() + static_cast<std::ptrdiff_t>(read), before.end());
      ASSERT_EQ(outgoing(db), left) << "run " << run << ", call " << call;
      if (left.empty()) break;
    }
  }
}

}  // namespace
