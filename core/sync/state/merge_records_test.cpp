// The merge reads the stored registers of a record together and marks a
// record heard once. Over random stored registers and random batches (in
// key order and shuffled; purges, registers written here, equal stamps;
// joining or not, imported or not) it leaves exactly the tables that
// reading each register on its own leaves, started from the same database.
#include "core/sync/state/merge_regs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/sync/state/kv.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace merge_records_test {

namespace state = corvane::sync::state;
using state::Reg;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr std::int64_t kNow = 1'750'000'000'000;
const std::string kMe = "00000000000000aa";
// The first id equals kMe, so some registers count as this device's own, and marking records heard
// passes over those.
const char* const kDevs[] = {"00000000000000aa", "00000000000000bb", "00000000000000cc"};

struct Field {
  const char* kind;
  const char* field;
  std::vector<std::string> vals;
};

// The values are JSON texts. For s, note, gone and place there is both the blank value, which a
// purge lets through, and another that it holds back; fields such as at have no blank value and
// are not held back.
const std::vector<Field>& fields() {
  static const std::vector<Field> f = {
      {"t", "s", {"\"\"", "\"- [ ] milk\"", "\"- [x] read\""}},
      {"t", "note", {"\"\"", "\"a note\""}},
      {"t", "drop",
       {R"(["2025-06-01",100,"- [ ] a",null,null,0,"a"])", R"(["2025-06-01",100,"",null,null,0,""])", "null"}},
      {"t", "gone", {"true", "false"}},
      {"t", "place", {"null", "\"home\""}},
      {"t", "at", {R"(["2025-06-01","","a"])", R"(["2025-06-02","","b"])"}},
      {"l", "at", {R"(["2025-06-01","","a"])", R"(["2025-06-03","","c"])"}},
      {"l", "s", {"\"words\"", "\"other\""}},
      {"r", "text", {"\"walk\"", "\"run\""}},
      {"k", "v", {R"(["t1",100,200])", R"(["t2",100,200])"}},
      {"s", "v", {"\"1\"", "null"}},
  };
  return f;
}

std::string dump(store::Connection& db) {
  std::string out;
  for (const char* table : {"sync_reg", "sync_won", "sync_join", "sync_dirty", "sync_kv"}) {
    auto q = db.prepare(std::string("SELECT * FROM ") + table);
    EXPECT_TRUE(q.ok());
    if (!q) continue;
    std::vector<std::string> rows;
    while (*q->step()) {
      std::string line;
      for (int c = 0; c < q->columns(); ++c) {
        // NULL gets a word of its own, so that it differs from an empty text in the comparison.
        line += c ? "|" : "";
        line += q->is_null(c) ? "NULL" : q->text(c);
      }
      rows.push_back(std::move(line));
    }
    q->reset();
    // A SELECT without ORDER BY promises no row order, so rows are sorted: only the contents of
    // the tables count, not the order in which they were written.
    std::sort(rows.begin(), rows.end());
    out += std::string("== ") + table + "\n";
    for (const std::string& r : rows) out += r + "\n";
  }
  return out;
}

// The switch is one flag for the whole process; tying it to a scope turns it off again before the
// next merge, which must read records together.
struct OneByOne {
  OneByOne() { state::merge_one_by_one_for_testing(true); }
  ~OneByOne() { state::merge_one_by_one_for_testing(false); }
};

void merge(store::Connection& db, const std::vector<Reg>& batch) {
  ASSERT_TRUE(db.begin_immediate().ok());
  auto s = state::merge(db, batch);
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_TRUE(db.commit().ok());
}

TEST(MergeRecords, SameTablesAsReadingEachRegisterOnItsOwn) {
  ClockScope clock(kNow);
  int stored_rows = 0, batch_rows = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    TempStore s;
    testing_support::start_sync(s.db(), kMe);
    // Without `imported` the merge marks no days `later`, and without `joining` it marks nothing
    // heard, so varying both keys runs it with and without these steps.
    if (rng() % 3 == 0) {
      ASSERT_TRUE(state::kv_set(s.db(), "imported", std::nullopt).ok());
    }
    if (rng() % 2 == 0) {
      ASSERT_TRUE(state::kv_set(s.db(), "joining", "1").ok());
    }
    const int uids = 2 + static_cast<int>(rng() % 6);
    // Only four stamps are possible, kNow - 5 to kNow - 2, so that equal stamps, and even
    // registers equal in device and value too, turn up often.
    auto pick_stamp = [&] { return kNow - 5 + static_cast<std::int64_t>(rng() % 4); };
    std::vector<Reg> batch;
    for (int u = 0; u < uids; ++u) {
      const std::string uid = "u" + std::to_string(u);
      if (rng() % 2) {
        // A row that is already there, with heard at 0, makes the merge take the conflict branch
        // of its insert; the other uids take the plain insert.
        ASSERT_TRUE(s.db().run("INSERT OR IGNORE INTO sync_join VALUES(?1, 1, 0)", uid).ok());
      }
      for (const Field& f : fields()) {
        // Stored row and batch register are drawn separately, so a key may be in both, in one or
        // in neither. About a quarter of the stored rows have `out` set, which the merge leaves
        // alone unless a purge arrives over a value that is none.
        if (rng() % 2) {
          ASSERT_TRUE(s.db()
                          .run("INSERT INTO sync_reg(kind, uid, field, ms, dev, val, out) VALUES(?1, ?2, ?3, ?4, ?5, "
                               "?6, ?7)",
                               f.kind, uid, f.field, pick_stamp(), kDevs[rng() % 3], f.vals[rng() % f.vals.size()],
                               static_cast<std::int64_t>(rng() % 4 == 0))
                          .ok());
          ++stored_rows;
        }
        if (rng() % 2) {
          Reg r;
          r.kind = f.kind;
          r.uid = uid;
          r.field = f.field;
          r.ms = pick_stamp();
          r.dev = kDevs[rng() % 3];
          r.val = f.vals[rng() % f.vals.size()];
          batch.push_back(std::move(r));
        }
      }
    }
    // The merge remembers only the record it read last. Unshuffled, the registers of a record
    // stand together; shuffled, it must keep reloading, and the result may not change.
    if (seed % 2) std::shuffle(batch.begin(), batch.end(), rng);
    batch_rows += static_cast<int>(batch.size());
    const auto copy = s.dir().path() / "copy.sqlite";
    // The copy is taken before either merge, so both start from the same rows; SQLite refuses
    // VACUUM inside an open transaction, so this comes before the merge begins one.
    ASSERT_TRUE(s.db().run("VACUUM INTO ?1", copy.string()).ok());
    auto other = testing_support::open_quiet(copy);
    ASSERT_TRUE(other.ok()) << other.error().text();
    {
      OneByOne old;
      merge(other->db(), batch);
    }
    merge(s.db(), batch);
    ASSERT_EQ(dump(s.db()), dump(other->db())) << "seed " << seed;
  }
  // Keeps the comparison from passing on nearly empty tables. On average 4.5 uids with 11 fields,
  // each drawn half the time, give about 25 rows a seed, or near 1,500 over 60 seeds.
  EXPECT_GT(stored_rows, 500);
  EXPECT_GT(batch_rows, 500);
}

}  // namespace merge_records_test
}  // namespace
