// The round's check of this device's files: one file's four verdicts,
// strays above the newest packed number, the newest written file, the
// moving sample and the numbers gone missing.
#include <gtest/gtest.h>

#include <set>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/own_files.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/memory_carrier.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {
namespace verify_own_test {

namespace sync = corvane::sync;
namespace crypt = corvane::sync::crypt;
using sync::FileCheck;
using testing_support::kv;
using testing_support::MemoryCarrier;
using testing_support::TempStore;

constexpr const char* kDev = "0123456789abcdef";

std::string name(std::int64_t n) { return sync::file_name(kDev, n); }

sync::Bytes sealed(const crypt::Keys& keys, std::int64_t n, std::uint8_t fill = 1) {
  auto s = crypt::seal(keys, name(n), sync::Bytes(8, fill));
  EXPECT_TRUE(s.ok());
  return *s;
}

// `gets` counts the looks: Expected, Other and Missing are settled at the first get, while bytes
// that fail to open, or a file reported unusable, are fetched once more before they count as
// Unusable. Without a digest a file that opens is Expected, so Other needs one.
TEST(CheckFile, FourVerdicts) {
  const crypt::Keys keys = testing_support::sync_keys(1), other = testing_support::sync_keys(2);
  const sync::Bytes good = sealed(keys, 1), another = sealed(keys, 1, 2);
  const std::string digest = crypt::digest_text(good);
  struct Case {
    const char* what;
    std::function<void(MemoryCarrier&)> prepare;
    std::optional<std::string> digest;
    FileCheck want;
    int gets;
  } cases[] = {
      {"the expected digest", [&](MemoryCarrier& p) { p.files[name(1)] = good; }, digest, FileCheck::Expected, 1},
      {"opens, none expected", [&](MemoryCarrier& p) { p.files[name(1)] = good; }, std::nullopt, FileCheck::Expected,
       1},
      {"opens, another digest", [&](MemoryCarrier& p) { p.files[name(1)] = another; }, digest, FileCheck::Other, 1},
      {"another key", [&](MemoryCarrier& p) { p.files[name(1)] = sealed(other, 1); }, std::nullopt,
       FileCheck::Unusable, 2},
      {"damaged, expected digest", [&](MemoryCarrier& p) { p.put_text(name(1), "junk"); }, digest,
       FileCheck::Unusable, 2},
      {"unusable", [&](MemoryCarrier& p) { p.unusable.insert(name(1)); }, std::nullopt, FileCheck::Unusable, 2},
      {"missing", [&](MemoryCarrier&) {}, digest, FileCheck::Missing, 1},
      {"not there yet", [&](MemoryCarrier& p) { p.not_yet.insert(name(1)); }, std::nullopt, FileCheck::Missing, 1},
  };
  for (const Case& c : cases) {
    MemoryCarrier place;
    c.prepare(place);
    auto got = sync::check_file(place, keys, name(1), c.digest);
    ASSERT_TRUE(got.ok()) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
    EXPECT_EQ(place.count("get " + name(1)), c.gets) << c.what;
  }
  // A carrier error is passed on as an error, so a place that can't be read is not taken for one
  // with a missing file.
  MemoryCarrier failing;
  failing.errors.emplace(name(1), store::Error::file(EIO));
  EXPECT_FALSE(sync::check_file(failing, keys, name(1), std::nullopt).ok());
}

class VerifyOwn : public ::testing::Test {
 protected:
  void SetUp() override { set("device", kDev); }
  void set(std::string_view key, std::optional<std::string> value) {
    ASSERT_TRUE(sync::state::kv_set(s.db(), key, value).ok());
  }
  // Files 1..n at the place, packed and written, `last` naming n.
  void written(std::int64_t n) {
    for (std::int64_t i = 1; i <= n; ++i) place.files[name(i)] = sealed(keys, i);
    set("n", std::to_string(n));
    set("last", std::to_string(n) + ":" + crypt::digest_text(place.files[name(n)]));
  }
  std::vector<std::int64_t> own() {
    std::vector<std::int64_t> out;
    for (const auto& [file, bytes] : place.files) {
      if (auto f = sync::parse_device_file(file); f && f->device == kDev) out.push_back(f->n);
    }
    // verify_own needs the numbers in rising order: the search for holes is a binary search, and
    // the strays are taken from both ends of the list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // True means a conflict. The call log is cleared first, so got() tells what this round alone has
  // read.
  bool verify() {
    place.calls.clear();
    const auto numbers = own();
    auto r = sync::verify_own(s.db(), place, keys, numbers);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() && *r;
  }
  // The numbers got this round, each once.
  std::set<std::int64_t> got() {
    std::set<std::int64_t> out;
    for (const std::string& call : place.calls) {
      if (call.starts_with("get ")) out.insert(sync::parse_device_file(call.substr(4))->n);
    }
    return out;
  }

  TempStore s;
  crypt::Keys keys = testing_support::sync_keys(1);
  MemoryCarrier place;
};

TEST_F(VerifyOwn, AStrayThatOpensIsAConflict) {
  written(3);
  place.files[name(4)] = sealed(keys, 4);
  EXPECT_TRUE(verify());
}

// `last` holds the digest of the first file 3. The new bytes open but don't match it, which is
// Other, and for the newest file that is a conflict.
TEST_F(VerifyOwn, TheNewestWrittenFileReplacedByAnotherThatOpensIsAConflict) {
  written(3);
  place.files[name(3)] = sealed(keys, 3, 9);
  EXPECT_TRUE(verify());
}

// A lone stray stands at both ends of the list and so gets two looks a round. The counts run 1, 2,
// then 3, which is above kPatience and deletes the file; the strike record goes with it.
TEST_F(VerifyOwn, ADamagedStrayGoesAtTheThirdIdenticalLook) {
  written(2);
  place.put_text(name(3), "damaged");
  EXPECT_FALSE(verify());  // two looks in one round
  const std::string d = crypt::digest_text(place.files[name(3)]);
  EXPECT_EQ(kv(s.db(), "strikes:3"), "2:" + d);
  EXPECT_TRUE(place.files.contains(name(3)));
  EXPECT_FALSE(verify());  // the third look deletes it, the fourth finds it gone
  EXPECT_FALSE(place.files.contains(name(3)));
  EXPECT_EQ(kv(s.db(), "strikes:3"), "");
}

// The stored digest belongs to other bytes, so the first look starts at 1. Had the count of 2 been
// carried on, that look would have made it 3 and deleted the file.
TEST_F(VerifyOwn, AStrayWhoseBytesChangeStartsCountingAgain) {
  written(2);
  set("strikes:3", "2:" + std::string(64, '0'));
  place.put_text(name(3), "damaged");
  // The second look of the round finds the count at 1 and raises it to 2.
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "strikes:3"), "2:" + crypt::digest_text(place.files[name(3)]));
  EXPECT_TRUE(place.files.contains(name(3)));
}

TEST_F(VerifyOwn, AStrayAnotherDeviceAcknowledgedIsNeverDeleted) {
  written(2);
  // The acknowledgement of 3 reaches the stray's number. Each look then drops the strike record
  // and counts nothing, so the file stays however many rounds pass.
  ASSERT_TRUE(s.db().run("INSERT INTO sync_device(id, name, seen, pos, ack) VALUES('aaaaaaaaaaaaaaaa', 'A', 1, 1, 3)")
                  .ok());
  place.put_text(name(3), "damaged");
  set("strikes:3", "1:x");
  for (int round = 0; round < 3; ++round) EXPECT_FALSE(verify());
  EXPECT_TRUE(place.files.contains(name(3)));
  EXPECT_EQ(kv(s.db(), "strikes:3"), "");
}

TEST_F(VerifyOwn, FortyStraysAreLookedAtFromBothEnds) {
  set("n", "0");
  for (std::int64_t i = 1; i <= 40; ++i) place.put_text(name(i), "damaged");
  EXPECT_FALSE(verify());
  std::set<std::int64_t> want;
  // For i = 1 this adds 1 and 40, for i = 16 it adds 16 and 25. With 40 strays the two ends don't
  // overlap, so each of these gets one strike.
  for (std::int64_t i = 1; i <= 16; ++i) want.insert({i, 41 - i});
  EXPECT_EQ(got(), want);  // 17 to 24 not at all; `last` absent, nothing more
  EXPECT_EQ(kv(s.db(), "strikes:1"), "1:" + crypt::digest_text(place.files[name(1)]));
  EXPECT_EQ(kv(s.db(), "strikes:20"), "");
}

// File 21 is the newest: it is read in each round but kept out of the sample, which leaves a pool
// of 20. Round v starts at index v * 8 and wraps, and the extra file is at index v. For v = 1 that
// is 9 to 16 and then 2; for v = 2 it is 17 to 20, then 1 to 4, with the extra 3 already among
// them.
TEST_F(VerifyOwn, TheSampleMovesThroughTheUnacknowledgedFiles) {
  written(21);
  const std::set<std::int64_t> rounds[] = {
      {1, 2, 3, 4, 5, 6, 7, 8, 21},
      {9, 10, 11, 12, 13, 14, 15, 16, 2, 21},
      {17, 18, 19, 20, 1, 2, 3, 4, 21},
  };
  for (int v = 0; v < 3; ++v) {
    EXPECT_FALSE(verify());
    EXPECT_EQ(got(), rounds[v]) << v;
    EXPECT_EQ(kv(s.db(), "verify"), std::to_string(v + 1));
  }
  EXPECT_EQ(kv(s.db(), "need_snap"), "");
  EXPECT_EQ(kv(s.db(), "missing"), "0");
}

// Files 1 to 4 fit in one window, so file 1 is read in the first round. Damage in a sampled file
// asks for the snapshot at once; only missing numbers are given several rounds.
TEST_F(VerifyOwn, ADamagedSampledFileAsksForASnapshot) {
  written(5);
  place.put_text(name(1), "damaged");
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "need_snap"), "1");
}

// The request for a snapshot also clears the count of missing rounds, so the preset 1 ends as
// absent and not as 0.
TEST_F(VerifyOwn, ANewestFileThatNoLongerOpensAsksForASnapshotAtOnce) {
  written(3);
  place.put_text(name(3), "damaged");
  set("missing", "1");
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "need_snap"), "1");
  EXPECT_EQ(kv(s.db(), "missing"), "");
}

// A lost file is not in the list and so can't be sampled; the walk over the range finds it. The
// count goes 1, 2, 3, and 3 is above kPatience.
TEST_F(VerifyOwn, ANumberMissingThreeRoundsRunningAsksForASnapshot) {
  written(5);
  place.files.erase(name(3));
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "missing"), "1");
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "missing"), "2");
  EXPECT_EQ(kv(s.db(), "need_snap"), "");
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "need_snap"), "1");
  EXPECT_EQ(kv(s.db(), "missing"), "");
  // Found again: the count starts over.
  set("need_snap", std::nullopt);
  place.files[name(3)] = sealed(keys, 3);
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "missing"), "0");
}

TEST_F(VerifyOwn, TheRangeStartsAtTheNewestSnapshot) {
  written(6);
  set("snap_first", "4");
  place.files.erase(name(2));  // before the snapshot: no longer needed
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "missing"), "0");
  // Neither the walk for holes, which runs from 4 to 6, nor the sample goes below the snapshot, so
  // file 2 isn't even asked for.
  EXPECT_EQ(got().count(2), 0u);
}

TEST_F(VerifyOwn, OnlyLiveDevicesHoldTheWindowBack) {
  written(21);
  ASSERT_TRUE(s.db().run("INSERT INTO sync_device(id, name, seen, pos, ack) VALUES"
                         "('aaaaaaaaaaaaaaaa', 'A', 100, 1, 20), ('bbbbbbbbbbbbbbbb', 'B', 100, 1, 0)")
                  .ok());
  // B holds every file back while it lives; forgotten after it was last
  // heard of, it no longer does, and only the one moving extra is read.
  EXPECT_FALSE(verify());
  EXPECT_EQ(got(), (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 21}));
  ASSERT_TRUE(s.db().run("INSERT INTO sync_reg(kind, uid, field, ms, dev, val, out) "
                         "VALUES('x', 'bbbbbbbbbbbbbbbb', 'v', 100000, 'aaaaaaaaaaaaaaaa', 'true', 0)")
                  .ok());
  EXPECT_FALSE(verify());
  // Without B the lowest acknowledgement is A's 20 and the window is empty. The round counter is
  // now 1, so the extra file is the one at index 1, number 2; 21 is read as the newest.
  EXPECT_EQ(got(), (std::set<std::int64_t>{2, 21}));
}

// The same checks over a real folder: a damaged stray, a lost number and a
// newest file that no longer opens.
TEST(VerifyOwnFolder, DamageAndLossAtARealPlace) {
  TempStore s;
  testing_support::TempDir dir;
  sync::Folder place(dir.path());
  const crypt::Keys keys = testing_support::sync_keys(1);
  ASSERT_TRUE(sync::state::kv_set(s.db(), "device", kDev).ok());
  std::vector<sync::Bytes> files;
  for (std::int64_t i = 1; i <= 4; ++i) {
    files.push_back(sealed(keys, i));
    ASSERT_TRUE(place.put(name(i), files.back()).ok());
  }
  ASSERT_TRUE(sync::state::kv_set(s.db(), "n", "3").ok());
  // Index 2 is file 3. With `n` at 3, files 4 and 5 are strays.
  ASSERT_TRUE(sync::state::kv_set(s.db(), "last", "3:" + crypt::digest_text(files[2])).ok());
  const std::string junk = "damaged";
  ASSERT_TRUE(place.put(name(5), std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())).ok());
  auto own = [&] {
    std::vector<std::int64_t> out;
    auto names = place.list();
    EXPECT_TRUE(names.ok());
    for (const std::string& n : *names) out.push_back(sync::parse_device_file(n)->n);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto verify = [&] {
    auto r = sync::verify_own(s.db(), place, keys, own());
    EXPECT_TRUE(r.ok());
    return r.ok() && *r;
  };
  // Stray 4 opens with the key: a second writer.
  EXPECT_TRUE(verify());
  // The conflict at 4 ended that round before 5 was looked at, so stray 5 has no strikes yet, and
  // the count of missing rounds has not started either.
  ASSERT_TRUE(place.remove(name(4)).ok());
  // The damaged stray goes in the second round; meanwhile file 2 is lost.
  ASSERT_TRUE(place.remove(name(2)).ok());
  EXPECT_FALSE(verify());
  EXPECT_TRUE(place.get(name(5))->has_value());
  EXPECT_FALSE(verify());
  EXPECT_FALSE(place.get(name(5))->has_value());
  EXPECT_EQ(kv(s.db(), "need_snap"), "");
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "need_snap"), "1");  // missing three rounds running
  EXPECT_EQ(kv(s.db(), "missing"), "");

  ASSERT_TRUE(sync::state::kv_set(s.db(), "need_snap", std::nullopt).ok());
  ASSERT_TRUE(place.put(name(2), sealed(keys, 2)).ok());
  // `last` still holds the digest of the old file 3. This one neither matches it nor opens, so it
  // is Unusable after two looks and asks for a snapshot without waiting further rounds.
  ASSERT_TRUE(place.put(name(3), sealed(testing_support::sync_keys(5), 3)).ok());
  EXPECT_FALSE(verify());
  EXPECT_EQ(kv(s.db(), "need_snap"), "1");  // the newest no longer opens
}

}  // namespace verify_own_test
}  // namespace
