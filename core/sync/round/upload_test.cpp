// Writing this device's queued files to the place: in order and once each,
// what the place already holds there, a second writer under the same id,
// and files sealed under a key no longer in use.
#include <gtest/gtest.h>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/own_files.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/memory_carrier.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {

namespace sync = corvane::sync;
namespace crypt = corvane::sync::crypt;
namespace doc = corvane::sync::doc;
using testing_support::kv;
using testing_support::MemoryCarrier;
using testing_support::TempStore;

constexpr const char* kDev = "0123456789abcdef";

std::string name(std::int64_t n) { return sync::file_name(kDev, n); }

// Each test has its own store with the device id already set, so the names upload forms are those
// of name(n).
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kDevice, kDev).ok());
    auto loaded = doc::load(s.db());
    ASSERT_TRUE(loaded.ok());
    d = std::move(*loaded);
  }
  // Records one edit and packs it: one more queued file.
  void edit_and_pack(store::Connection& db, doc::Doc& document, int i, const crypt::Keys& with) {
    testing_support::record(db, document, {testing_support::title_reg(i, "edit " + std::to_string(i))});
    // The key set is a parameter so that a test can queue files under a key upload does not use. A
    // failed assertion returns from this helper only, and the test goes on.
    ASSERT_TRUE(testing_support::pack_now(db, with, document, false).ok());
  }
  sync::Uploaded upload(sync::Carrier& place, std::vector<std::string> listing = {}) {
    return upload_of(s.db(), place, listing);
  }
  sync::Uploaded upload_of(store::Connection& db, sync::Carrier& place, std::vector<std::string> listing = {}) {
    auto r = sync::upload(db, place, keys, listing);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    // A failed upload yields a count of -1, which no expectation on `written` accepts, so the
    // caller's own checks fail as well.
    return r.ok() ? *r : sync::Uploaded{true, -1};
  }

  TempStore s;
  crypt::Keys keys = testing_support::sync_keys(1);
  doc::Doc d;
};

TEST_F(Upload, AnEmptyQueueTouchesNothing) {
  MemoryCarrier place;
  auto done = upload(place);
  EXPECT_FALSE(done.conflict);
  EXPECT_EQ(done.written, 0);
  EXPECT_TRUE(place.calls.empty());
}

TEST_F(Upload, WritesEachNumberOnceInOrderToAFolder) {
  testing_support::TempDir dir;
  sync::Folder place(dir.path());
  for (int i = 1; i <= 3; ++i) edit_and_pack(s.db(), d, i, keys);
  const auto queued = testing_support::outbox(s.db());
  auto done = upload(place);
  EXPECT_FALSE(done.conflict);
  EXPECT_EQ(done.written, 3);
  EXPECT_TRUE(testing_support::outbox(s.db()).empty());
  for (const auto& [n, bytes] : queued) {
    auto got = place.get(name(n));
    ASSERT_TRUE(got.ok() && got->has_value()) << n;
    EXPECT_EQ(**got, bytes) << n;
  }
  EXPECT_EQ(kv(s.db(), "last"), "3:" + crypt::digest_text(queued.back().second));
  auto listed = place.list();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 3u);

  // The order of the puts, and nothing written twice on the next round.
  MemoryCarrier memory;
  edit_and_pack(s.db(), d, 4, keys);
  edit_and_pack(s.db(), d, 5, keys);
  EXPECT_EQ(upload(memory).written, 2);
  // look() gets a name before the put. One get is enough here: a file that is missing and not
  // listed leads straight to the write, without the further looks of check_file.
  EXPECT_EQ(memory.calls, (std::vector<std::string>{"get " + name(4), "put " + name(4), "get " + name(5),
                                                    "put " + name(5)}));
  EXPECT_EQ(upload(memory).written, 0);
  EXPECT_EQ(memory.count("put " + name(4)), 1);
}

// Each row sets up what stands under name(1) before the same queued file is uploaded. `puts` is
// separate from `written` because an identical file counts as written, its row deleted and `last`
// set, though nothing is put. That covers a put that succeeded before its row could be deleted.
TEST_F(Upload, WhatThePlaceHoldsDecides) {
  struct Case {
    const char* what;
    std::function<void(MemoryCarrier&, const sync::Bytes&)> prepare;
    bool listed;
    bool conflict;
    int written;
    int puts;
  };
  const crypt::Keys other = testing_support::sync_keys(9);
  const Case cases[] = {
      {"an identical file is recorded without a write",
       [](MemoryCarrier& p, const sync::Bytes& b) { p.files[name(1)] = b; }, false, false, 1, 0},
      {"an unusable file is overwritten", [](MemoryCarrier& p, const sync::Bytes&) { p.unusable.insert(name(1)); },
       false, false, 1, 1},
      {"a listed file not there yet stops the round",
       [](MemoryCarrier& p, const sync::Bytes&) { p.not_yet.insert(name(1)); }, true, false, 0, 0},
      {"a file not listed and not there is written", [](MemoryCarrier&, const sync::Bytes&) {}, false, false, 1, 1},
      {"damaged bytes are overwritten",
       [](MemoryCarrier& p, const sync::Bytes&) { p.put_text(name(1), "not a sealed file"); }, false, false, 1, 1},
      {"a file under another key is overwritten",
       [&](MemoryCarrier& p, const sync::Bytes&) {
         // check_file can't open this file with the keys in use and calls it Unusable after its
         // second look, which look() turns into a write.
         p.files[name(1)] = *crypt::seal(other, name(1), sync::Bytes{1, 2, 3});
       },
       false, false, 1, 1},
      {"another file that opens with the key is a conflict",
       [&](MemoryCarrier& p, const sync::Bytes&) {
         // Sealed with the keys in use and for this very name, so it opens, while its digest is
         // not that of the queued file: check_file answers Other. Only the opening counts; the
         // three bytes inside are not parsed.
         p.files[name(1)] = *crypt::seal(keys, name(1), sync::Bytes{1, 2, 3});
       },
       false, true, 0, 0},
  };
  edit_and_pack(s.db(), d, 1, keys);
  const auto queued = testing_support::outbox(s.db());
  for (const Case& c : cases) {
    // A stop or a conflict leaves the row in place and a write or a skip deletes it, so the queue
    // is rebuilt with the same bytes for each case.
    ASSERT_TRUE(s.db().run("DELETE FROM sync_out").ok());
    auto insert = s.db().prepare("INSERT INTO sync_out(n, bytes) VALUES(1, ?1)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert->bind_blob(1, queued[0].second.data(), queued[0].second.size()).run().ok());
    ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kLast, std::nullopt).ok());
    MemoryCarrier place;
    c.prepare(place, queued[0].second);
    std::vector<std::string> listing;
    if (c.listed) listing.push_back(name(1));
    auto done = upload(place, listing);
    EXPECT_EQ(done.conflict, c.conflict) << c.what;
    EXPECT_EQ(done.written, c.written) << c.what;
    EXPECT_EQ(place.count("put " + name(1)), c.puts) << c.what;
    EXPECT_EQ(testing_support::outbox(s.db()).size(), c.written == 1 ? 0u : 1u) << c.what;
    EXPECT_EQ(kv(s.db(), "last"), c.written == 1 ? "1:" + crypt::digest_text(queued[0].second) : "") << c.what;
    if (c.written == 1) {
      EXPECT_EQ(place.files[name(1)], queued[0].second) << c.what;
    }
  }
}

// Files are recorded one at a time, so an error at file 2 leaves file 1 done and only file 2
// queued for the next round.
TEST_F(Upload, ACarrierFailureKeepsWhatIsNotWritten) {
  MemoryCarrier place;
  edit_and_pack(s.db(), d, 1, keys);
  edit_and_pack(s.db(), d, 2, keys);
  place.errors.emplace(name(2), store::Error::file(EIO));
  auto r = sync::upload(s.db(), place, keys, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing_support::outbox(s.db()).size(), 1u);
  EXPECT_EQ(kv(s.db(), "last").substr(0, 2), "1:");
}

TEST_F(Upload, ACopyOfTheDatabaseWritingUnderTheSameIdMeetsAConflict) {
  testing_support::TempDir dir;
  sync::Folder place(dir.path());
  edit_and_pack(s.db(), d, 1, keys);
  EXPECT_EQ(upload(place).written, 1);
  const auto copy_path = dir.path().parent_path() / (dir.path().filename().string() + "-copy.db");
  // The copy takes over the device id, the counter and `last`, so both databases pack their next
  // file as number 2 under the same id.
  ASSERT_TRUE(s.db().run("VACUUM INTO ?1", copy_path.string()).ok());
  auto copy = testing_support::open_quiet(copy_path);
  ASSERT_TRUE(copy.ok());
  auto copy_doc = doc::load(copy->db());
  ASSERT_TRUE(copy_doc.ok());

  // Both go on from number 1 with different edits; the first to write wins
  // the name, the other finds a file that opens but is not its own.
  edit_and_pack(s.db(), d, 2, keys);
  edit_and_pack(copy->db(), *copy_doc, 3, keys);
  EXPECT_EQ(upload(place).written, 1);
  // The name holds the other database's file 2, which opens with the shared key but has another
  // digest. The copy's file stays queued and nothing at the place is overwritten.
  auto second = upload_of(copy->db(), place);
  EXPECT_TRUE(second.conflict);
  EXPECT_EQ(second.written, 0);
  EXPECT_EQ(testing_support::outbox(copy->db()).size(), 1u);
  std::filesystem::remove(copy_path);
}

// The key check covers the whole queue before the first carrier call. On a mismatch upload empties
// the queue, starts a new device id and returns with nothing written; the lost files are made good
// by the next packing.
TEST_F(Upload, FilesSealedUnderAnotherKeyNeverReachThePlace) {
  // A reset packed under key B and was cut off; the round goes on under A.
  const crypt::Keys b = testing_support::sync_keys(7);
  edit_and_pack(s.db(), d, 1, keys);
  // A throwaway place, there only to bring file 1 off the queue and set `last`, so that the reset
  // has something to clear.
  EXPECT_EQ(upload(*std::make_unique<MemoryCarrier>()).written, 1);
  edit_and_pack(s.db(), d, 2, b);
  edit_and_pack(s.db(), d, 3, b);
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kSnapFirst, "1").ok());

  MemoryCarrier place;
  auto done = upload(place);
  EXPECT_FALSE(done.conflict);
  EXPECT_EQ(done.written, 0);
  EXPECT_TRUE(place.calls.empty());
  EXPECT_TRUE(testing_support::outbox(s.db()).empty());
  // Eight random bytes in hex make sixteen digits. Numbering starts again at 1, so a new id is
  // needed to keep the new names apart from those already written under the old one.
  const std::string fresh = kv(s.db(), "device");
  EXPECT_NE(fresh, kDev);
  EXPECT_EQ(fresh.size(), 16u);
  EXPECT_EQ(kv(s.db(), "need_snap"), "1");
  for (const char* gone : {"n", "last", "snap_first", "snap_last", "missing", "sent"}) EXPECT_EQ(kv(s.db(), gone), "") << gone;

  // The next packing is a full snapshot under A, numbered from 1 under the
  // fresh id, and it holds every edit.
  ASSERT_TRUE(testing_support::pack_now(s.db(), keys, d, true).ok());
  EXPECT_EQ(upload(place).written, 1);
  const std::string first = sync::file_name(fresh, 1);
  ASSERT_TRUE(place.files.contains(first));
  auto opened = testing_support::open_file(keys, first, place.files[first]);
  ASSERT_TRUE(opened.has_value());
  // Had `n` survived the reset, the file after 1, 2 and 3 would be number 4.
  EXPECT_EQ(opened->content.snap, (std::pair<std::int64_t, std::int64_t>(1, 1)));
  // The document in memory still holds edits 2 and 3, whose queued files were deleted, so the
  // snapshot carries them.
  EXPECT_EQ(opened->payload, doc::save(d));
  for (const auto& [file, bytes] : place.files) EXPECT_FALSE(testing_support::open_file(b, file, bytes)) << file;
}

// The inner scope finds level 2 already, so it changes nothing and restores nothing. Were it to
// put back 1 at its end, the rest of the outer scope would run at the lower level.
TEST_F(Upload, DurableWhileItRuns) {
  EXPECT_EQ(s.db().query_int("PRAGMA synchronous")->value_or(-1), 1);
  {
    sync::DurableScope durable(s.db());
    EXPECT_EQ(s.db().query_int("PRAGMA synchronous")->value_or(-1), 2);
    {
      sync::DurableScope inner(s.db());
      EXPECT_EQ(s.db().query_int("PRAGMA synchronous")->value_or(-1), 2);
    }
    EXPECT_EQ(s.db().query_int("PRAGMA synchronous")->value_or(-1), 2);
  }
  EXPECT_EQ(s.db().query_int("PRAGMA synchronous")->value_or(-1), 1);
}

}  // namespace
