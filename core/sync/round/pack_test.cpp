// Packing: how frames and saves are cut into files, what each file's header
// carries, the bookkeeping a packing leaves, and the plaintexts wiped on
// every path.
#include <gtest/gtest.h>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/own_files.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {
namespace pack_test {

namespace sync = corvane::sync;
namespace crypt = corvane::sync::crypt;
namespace doc = corvane::sync::doc;
using testing_support::kv;
using testing_support::TempStore;

constexpr std::size_t MiB = std::size_t{1} << 20;
// Sixteen lowercase hexadecimal digits, the form the receiving side accepts as a device id.
constexpr const char* kDev = "0123456789abcdef";

// Reduces a piece to the lengths of its views, so the tables below can state expected groupings as
// plain numbers.
std::vector<std::size_t> sizes(const std::vector<doc::ByteView>& piece) {
  std::vector<std::size_t> out;
  for (auto p : piece) out.push_back(p.size());
  return out;
}

// The cases sit on the edges of the limit: MiB - 1 and 1 still share a file because the sum is
// exactly one mebibyte, while MiB and 1 do not. No frames must give one piece without views, not
// an empty list.
TEST(PackPieces, FramesAreGroupedUpToOneMebibyte) {
  struct Case {
    std::vector<std::size_t> frames;
    std::vector<std::vector<std::size_t>> files;
  } cases[] = {
      {{}, {{}}},
      {{500000, 500000}, {{500000, 500000}}},
      {{600000, 600000, 600000}, {{600000}, {600000}, {600000}}},
      {{10, MiB}, {{10}, {MiB}}},
      {{MiB}, {{MiB}}},
      {{MiB - 1, 1}, {{MiB - 1, 1}}},
      {{MiB, 1}, {{MiB}, {1}}},
      {{3 * MiB, 5}, {{3 * MiB}, {5}}},
      {{5, 3 * MiB, 5}, {{5}, {3 * MiB}, {5}}},
  };
  for (const Case& c : cases) {
    std::vector<doc::Bytes> frames;
    for (std::size_t s : c.frames) frames.emplace_back(s, 1);
    std::vector<std::vector<std::size_t>> got;
    for (const auto& piece : sync::group_frames(frames)) got.push_back(sizes(piece));
    EXPECT_EQ(got, c.files) << c.frames.size() << " frames";
  }
}

// An empty save still has to give one piece, of total size zero, so that a snapshot always has a
// first file.
TEST(PackPieces, SavesAreCutIntoMebibytes) {
  struct Case {
    std::size_t save;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {MiB, {MiB}},
      {MiB + 1, {MiB, 1}},
      {3 * MiB, {MiB, MiB, MiB}},
  };
  for (const Case& c : cases) {
    doc::Bytes save(c.save);
    // The multiplier is odd, so the byte values repeat only every 256 positions; a piece that is
    // dropped, swapped or shifted by a few bytes shows up in the comparison with the save.
    for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<std::uint8_t>(i * 7);
    // The save given whole, and given as views cut at other places (a
    // frame header, then bodies): the pieces are the same bytes.
    const doc::ByteView all(save);
    // Both cuts are clamped to the save. For MiB + 1 bytes they fall at 5 and 349530; for a save
    // of one byte both are 1, so the last two views are empty and must be skipped without effect.
    const std::size_t a = std::min<std::size_t>(5, save.size()), b = std::min(save.size(), a + MiB / 3);
    for (const std::vector<doc::ByteView>& given :
         {std::vector<doc::ByteView>{all}, std::vector<doc::ByteView>{all.first(a), all.subspan(a, b - a),
                                                                      all.subspan(b)}}) {
      const auto cut = sync::cut_save(given);
      std::vector<std::size_t> got;
      doc::Bytes joined;
      for (const auto& piece : cut) {
        std::size_t size = 0;
        for (auto view : piece) {
          size += view.size();
          joined.insert(joined.end(), view.begin(), view.end());
        }
        got.push_back(size);
      }
      EXPECT_EQ(got, c.pieces) << c.save;
      // Consecutive cuts: joined, they are the save.
      EXPECT_EQ(joined, save);
    }
  }
}

// Gives each test a store with a device id, a loaded document, a fixed clock and one set of keys.
// The helpers read the queue back by opening its files, so the tests judge what a reader would get
// and not the packer's intermediate values.
class Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The id has to be stored before any packing, since the file names that go into the seals are
    // built from it and files() opens them under kDev.
    ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kDevice, kDev).ok());
    auto loaded = doc::load(s.db());
    ASSERT_TRUE(loaded.ok());
    d = std::move(*loaded);
  }
  void TearDown() override {
    // These three settings are global to the process. A failed ASSERT leaves a test body early, so
    // they are reset here as well, or the next test would run with a tiny limit or no random
    // numbers.
    sync::set_file_limit_for_testing(0);
    crypt::set_random_source_for_testing(nullptr);
    crypt::Secret::set_release_hook_for_testing(nullptr);
  }

  // A file that does not open is reported and left out, which shortens the result. Tests therefore
  // check the size before they index into it.
  std::vector<testing_support::OpenedFile> files() {
    std::vector<testing_support::OpenedFile> out;
    for (const auto& [n, bytes] : testing_support::outbox(s.db())) {
      auto f = testing_support::open_file(keys, sync::file_name(kDev, n), bytes);
      EXPECT_TRUE(f.has_value()) << n;
      if (f) out.push_back(std::move(*f));
    }
    return out;
  }
  std::vector<std::int64_t> numbers() {
    std::vector<std::int64_t> out;
    for (const auto& row : testing_support::outbox(s.db())) out.push_back(row.first);
    return out;
  }
  std::vector<std::string> heads_hex() {
    std::vector<std::string> out;
    for (const auto& h : doc::heads(d)) out.push_back(crypt::hex(h));
    return out;
  }
  // Joins the frames in order, which is what the payload of one file of changes should hold. It
  // looks at the document as it is when called, so call it before recording anything further.
  doc::Bytes changes_after(const std::vector<doc::Hash>& since) {
    auto frames = doc::changes_since(d, since);
    EXPECT_TRUE(frames.ok());
    doc::Bytes out;
    for (const auto& f : *frames) out.insert(out.end(), f.begin(), f.end());
    return out;
  }

  TempStore s;
  // The clock is set in milliseconds while headers and `sent_at` hold seconds, so this value is
  // expected back as 1'700'000'000.
  testing_support::ClockScope clock{1'700'000'000'000};
  crypt::Keys keys = testing_support::sync_keys(1);
  doc::Doc d;
};

TEST_F(Pack, ChangesGoIntoOneFileWithTheirHeader) {
  testing_support::record(s.db(), d, {testing_support::title_reg(1, "Buy milk"), testing_support::title_reg(2, "Call")});
  // The three rows have positions 4, 0 and 9, and two of them carry a snapshot mark. The packing
  // must leave the middle one out of `seen` and bring the sum of the marks from 2 to 0.
  ASSERT_TRUE(s.db().run("INSERT INTO sync_device(id, name, seen, pos, ack, snap) VALUES"
                         "('cccccccccccccccc', 'C', 1, 4, 0, 1), ('bbbbbbbbbbbbbbbb', 'B', 1, 0, 0, 1),"
                         "('aaaaaaaaaaaaaaaa', 'A', 1, 9, 2, 0)")
                  .ok());
  // Any value will do: the check below is that the packing clears it.
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kUnsent, "x").ok());
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, false).ok());

  EXPECT_EQ(numbers(), (std::vector<std::int64_t>{1}));
  auto f = files();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].content.at, 1'700'000'000);
  EXPECT_EQ(f[0].content.name, "");  // unset
  EXPECT_FALSE(f[0].content.snap.has_value());
  // Only devices read from are acknowledged.
  EXPECT_EQ(f[0].content.seen,
            (std::map<std::string, std::int64_t>{{"aaaaaaaaaaaaaaaa", 9}, {"cccccccccccccccc", 4}}));
  EXPECT_EQ(f[0].content.heads, heads_hex());
  EXPECT_EQ(f[0].payload, changes_after({}));

  EXPECT_EQ(kv(s.db(), "n"), "1");
  EXPECT_EQ(kv(s.db(), "sent"), doc::text_of_heads(doc::heads(d)));
  EXPECT_EQ(kv(s.db(), "sent_at"), "1700000000");
  EXPECT_EQ(kv(s.db(), "unsent"), "");
  // The fallback of -1 keeps a query without a result from passing as a sum of zero.
  EXPECT_EQ(s.db().query_int("SELECT sum(snap) FROM sync_device")->value_or(-1), 0);
  EXPECT_EQ(kv(s.db(), "snap_first"), "");
}

TEST_F(Pack, NothingNewStillPacksOneEmptyFile) {
  testing_support::record(s.db(), d, {testing_support::title_reg(1, "Buy milk")});
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, false).ok());
  // One minute later, so the second file's time and `sent_at` must both end in 60 and cannot be
  // left over from the first packing.
  clock.set(1'700'000'060'000);
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kName, "Laptop").ok());
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, false).ok());
  EXPECT_EQ(numbers(), (std::vector<std::int64_t>{1, 2}));
  auto f = files();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[1].payload.empty());
  EXPECT_EQ(f[1].content.at, 1'700'000'060);
  EXPECT_EQ(f[1].content.name, "Laptop");
  EXPECT_EQ(f[1].content.heads, heads_hex());
  EXPECT_EQ(kv(s.db(), "n"), "2");
  EXPECT_EQ(kv(s.db(), "sent_at"), "1700000060");

  // Only what came after `sent` goes into the next file.
  const auto before = doc::heads(d);
  // The heads were taken just before this edit. The third file must hold this change alone,
  // without the one already sent in the first file.
  testing_support::record(s.db(), d, {testing_support::title_reg(3, "New")});
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, false).ok());
  EXPECT_EQ(files().back().payload, changes_after(before));
}

TEST_F(Pack, ASnapshotCarriesTheWholeSaveAndItsRange) {
  testing_support::record(s.db(), d, {testing_support::title_reg(1, "Buy milk")});
  // With 6 as the last used number, the snapshot starts at 7. The save fits in one piece, so its
  // range is 7 to 7.
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kN, "6").ok());
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kNeedSnap, "1").ok());
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, true).ok());
  EXPECT_EQ(numbers(), (std::vector<std::int64_t>{7}));
  auto f = files();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].content.snap, (std::pair<std::int64_t, std::int64_t>(7, 7)));
  EXPECT_EQ(f[0].payload, doc::save(d));
  EXPECT_EQ(kv(s.db(), "snap_first"), "7");
  EXPECT_EQ(kv(s.db(), "snap_last"), "7");
  EXPECT_EQ(kv(s.db(), "need_snap"), "");
  EXPECT_EQ(kv(s.db(), "n"), "7");

  // A later packing of changes leaves the snapshot's range alone.
  testing_support::record(s.db(), d, {testing_support::title_reg(2, "Call")});
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, false).ok());
  EXPECT_EQ(kv(s.db(), "snap_first"), "7");
  EXPECT_EQ(kv(s.db(), "n"), "8");
}

// A value of random hexadecimal digits, which deflate halves at best.
std::string random_text(std::size_t bytes) {
  auto r = crypt::random_bytes(bytes / 2);
  EXPECT_TRUE(r.ok());
  return crypt::hex(*r);
}

TEST_F(Pack, AChangeTooLargeForOneFileGoesOutAsASnapshot) {
  testing_support::record(s.db(), d, {testing_support::title_reg(1, random_text(3 * MiB))});
  // The limit a little above one piece: the change's single frame is past
  // it, each piece of the save is not.
  sync::set_file_limit_for_testing(MiB + 4096);
  // The first new number is 3, and f.size() files end at 2 + f.size(): two files would both carry
  // the range 3 to 4.
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kN, "2").ok());
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, false).ok());
  auto f = files();
  ASSERT_GE(f.size(), 2u);
  doc::Bytes joined;
  for (const auto& file : f) {
    EXPECT_EQ(file.content.snap, (std::pair<std::int64_t, std::int64_t>(3, 2 + std::int64_t(f.size()))));
    joined.insert(joined.end(), file.payload.begin(), file.payload.end());
  }
  EXPECT_EQ(joined, doc::save(d));
  EXPECT_EQ(kv(s.db(), "snap_first"), "3");
  EXPECT_EQ(kv(s.db(), "sent"), doc::text_of_heads(doc::heads(d)));
}

// Every block a Secret gives back must be zeros by then.
int released = 0, unwiped = 0;
// Counts nonzero bytes and not blocks, so one block left intact may add many. The hook must see
// the memory before it is given back, as it reads the block itself.
void watch_release(const std::uint8_t* block, std::size_t size) {
  ++released;
  for (std::size_t i = 0; i < size; ++i) unwiped += block[i] != 0;
}
// A random source that reports failure on every call, which makes sealing fail after the plaintext
// has been built.
long no_random(void*, std::size_t, unsigned) { return -1; }

// All cases share one store, so each also depends on the one before having left `n` at 4 and the
// queue empty. At a limit of 200 bytes the changes do not fit, the packing turns to a snapshot,
// and its piece is refused too; both ways end in the same error.
TEST_F(Pack, AFailedPackingLeavesNothingAndWipesItsPlaintexts) {
  testing_support::record(s.db(), d, {testing_support::title_reg(1, "Buy milk")});
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kN, "4").ok());
  struct Case {
    const char* what;
    std::size_t limit;
    bool random;
    bool snapshot;
    std::string error;
  } cases[] = {
      {"failing seal, changes", 0, false, false, "The system has no random numbers to give."},
      {"failing seal, snapshot", 0, false, true, "The system has no random numbers to give."},
      {"a snapshot piece past the limit", 200, true, true, "Something is too large to sync."},
      {"changes past the limit, then the snapshot", 200, true, false, "Something is too large to sync."},
  };
  for (const Case& c : cases) {
    released = unwiped = 0;
    sync::set_file_limit_for_testing(c.limit);
    crypt::set_random_source_for_testing(c.random ? nullptr : no_random);
    // The hook is in place only around the packing, so blocks released by the setup or by the
    // checks are not counted.
    crypt::Secret::set_release_hook_for_testing(watch_release);
    auto packed = testing_support::pack_now(s.db(), keys, d, c.snapshot);
    crypt::Secret::set_release_hook_for_testing(nullptr);
    crypt::set_random_source_for_testing(nullptr);
    ASSERT_FALSE(packed.ok()) << c.what;
    EXPECT_EQ(packed.error().text(), c.error) << c.what;
    // Without this, a packing that failed before making any Secret would pass the next check with
    // nothing examined.
    EXPECT_GT(released, 0) << c.what;
    EXPECT_EQ(unwiped, 0) << c.what;
    EXPECT_TRUE(numbers().empty()) << c.what;
    EXPECT_EQ(kv(s.db(), "n"), "4") << c.what;
    EXPECT_EQ(kv(s.db(), "sent"), "") << c.what;
  }
}

TEST_F(Pack, ClearingSnapshotMarks) {
  // One marked device has been read from and the other has not: the marks must go whatever the
  // position.
  ASSERT_TRUE(s.db().run("INSERT INTO sync_device(id, name, seen, pos, ack, snap) VALUES"
                         "('cccccccccccccccc', 'C', 1, 4, 0, 1), ('bbbbbbbbbbbbbbbb', 'B', 1, 0, 0, 1)")
                  .ok());
  ASSERT_TRUE(sync::clear_snap_marks(s.db()).ok());
  EXPECT_EQ(s.db().query_int("SELECT sum(snap) FROM sync_device")->value_or(-1), 0);
}

}  // namespace pack_test
}  // namespace
