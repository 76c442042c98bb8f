// Replacing the key, moving the sync, forgetting a device and deleting the
// cloud copy, over the in-memory place: the refusals, a reset and a switch
// cut off after each of their steps and carried on by rounds, forgetting
// and deleting.
#include "core/sync/round/rewrite.h"

#include <gtest/gtest.h>

#include <array>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/keys/sealed.h"
#include "core/sync/state/status.h"
#include "core/sync/carrier/sync_place.h"
#include "core/testing/memory_carrier.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {
namespace rewrite_test {

namespace sync = corvane::sync;
using testing_support::kv;
using testing_support::MemoryCarrier;
using testing_support::TempStore;

using AccountKey = std::array<std::uint8_t, 32>;

using testing_support::account_key;

// The old key is the default in the helpers below, so a call that names no key acts for a device
// that has not heard of a reset.
const AccountKey kOld = account_key(1);
const AccountKey kNew = account_key(101);
const std::string kOtherKey =
    "The synced data belongs to another recovery key. If sync was reset on another device, join again with the new "
    "one.";

// TearDown takes the rewrite hook out again because a failed ASSERT leaves a test early. A hook
// left in place would cut off the resets of later tests.
struct RewriteTest : ::testing::Test {
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override {
    sync::set_pauses_for_testing(true);
    sync::set_rewrite_hook_for_testing(nullptr);
  }
};

// The create flag also picks the device name, so the creator is "A" and a joiner is "B". The
// ASSERT returns from this helper only: after a failure the caller carries on, with the failure
// recorded.
void on(TempStore& s, MemoryCarrier& place, bool create, const AccountKey& key = kOld) {
  auto r = s->sync_on(place, "folder", "/sync", create ? "A" : "B", key, create);
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// Drops the round's report and keeps just success or the error, which is all the tests compare.
store::Status run(TempStore& s, MemoryCarrier& place, const AccountKey& key = kOld) {
  auto r = s->sync_run(place, key);
  return r ? store::Status() : store::Status(r.error());
}

// Searching backwards from position 0 can match only at the start of the name, which makes rfind a
// prefix test. The closing slash keeps one device id from matching a longer one.
std::vector<std::string> own_files(MemoryCarrier& place, const std::string& device) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : place.files)
    if (name.rfind("devices/" + device + "/", 0) == 0) out.push_back(name);
  return out;
}

// Two devices that have read each other.
struct Pair {
  MemoryCarrier place;
  TempStore a, b;
  Pair() {
    on(a, place, true);
    EXPECT_TRUE(a->add_task("2026-03-02", "From A", {}).ok());
    EXPECT_TRUE(run(a, place).ok());
    on(b, place, false);
    EXPECT_TRUE(b->add_task("2026-03-03", "From B", {}).ok());
    EXPECT_TRUE(run(b, place).ok());
    // A's second round reads what B just uploaded. Without it B's file would still be unread at A,
    // and a reset would be refused with "Sync first."
    EXPECT_TRUE(run(a, place).ok());
  }
};

TEST_F(RewriteTest, AResetRefusesWhatItMustNotDo) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> arrange;
    AccountKey key;
    std::string error;  // empty: the reset goes through
  } cases[] = {
      {"the key in use", [](Pair&) {}, kOld, "That is the key in use."},
      {"a key retired here",
       [](Pair& p) { ASSERT_TRUE(sync::retire_proof(p.a.db(), sync::crypt::proof_text(sync::crypt::derive_keys(kNew))).ok()); },
       kNew, kOtherKey},
      {"unread files of another device",
       [](Pair& p) { ASSERT_TRUE(p.b->add_task("2026-03-04", "Unread", {}).ok()); ASSERT_TRUE(run(p.b, p.place).ok()); },
       kNew, "There are changes from another device that are not here yet. Sync first."},
      {"unread files of a device stuck here",
       [](Pair& p) {
         // The same unread file as in the case before, which was refused. Naming B in A's "stuck"
         // row is the only difference, and it lets the reset through.
         ASSERT_TRUE(p.b->add_task("2026-03-04", "Unread", {}).ok());
         ASSERT_TRUE(run(p.b, p.place).ok());
         ASSERT_TRUE(sync::state::kv_set(p.a.db(), "stuck", kv(p.b.db(), "device")).ok());
       },
       kNew, ""},
      {"still waiting", [](Pair& p) { ASSERT_TRUE(sync::state::kv_set(p.a.db(), "waiting_in", "1").ok()); }, kNew,
       "Sync is still waiting for files from another device. Try again when it has them."},
      {"sync off", [](Pair& p) { ASSERT_TRUE(p.a->sync_off().ok()); }, kNew, "Sync is off."},
      {"the new key given up at the place",
       [](Pair& p) {
         // The manifest stays under the key A holds but lists the new key's proof as given up. A
         // can therefore still open the place, and the refusal is about the new key alone.
         auto keys = sync::crypt::derive_keys(kOld);
         ASSERT_TRUE(sync::write_manifest(p.place, keys,
                                          std::vector<std::string>{sync::crypt::proof_text(
                                              sync::crypt::derive_keys(kNew))})
                         .ok());
       },
       kNew, "That key was given up before. Make another."},
      {"another device reset already",
       [](Pair& p) {
         // Here the roles are turned round: the place is under a third key and A's current proof
         // is on the given-up list, as if another device had reset first. The refusal is then
         // about the key A holds, whatever new key is offered.
         auto keys = sync::crypt::derive_keys(account_key(50));
         ASSERT_TRUE(sync::write_manifest(p.place, keys, std::vector<std::string>{kv(p.a.db(), "proof")}).ok());
       },
       kNew, kOtherKey},
  };
  // Each case builds its own pair, since a reset that goes through, or an arrangement such as
  // turning sync off, would spoil the next one.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    c.arrange(p);
    // Read after the arrangement and before the reset, so the comparison shows that a refusal
    // leaves the stored key alone.
    const std::string key_before = kv(p.a.db(), "key");
    auto r = p.a->sync_reset(p.place, c.key);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(kv(p.a.db(), "key"), key_before);
    }
  }
}

TEST_F(RewriteTest, AResetRewritesThePlaceUnderTheNewKey) {
  Pair p;
  const std::string old_a = kv(p.a.db(), "device"), old_b = kv(p.b.db(), "device");
  const std::string old_proof = kv(p.a.db(), "proof");
  ASSERT_TRUE(p.a->sync_reset(p.place, kNew).ok());
  const auto keys = sync::crypt::derive_keys(kNew);
  EXPECT_EQ(kv(p.a.db(), "key"), sync::crypt::key_id_text(keys));
  EXPECT_EQ(kv(p.a.db(), "proof"), sync::crypt::proof_text(keys));
  const std::string id = kv(p.a.db(), "device");
  // The reset writes under a fresh device id. File numbers can then start again at 1 without
  // meeting names the old id already used.
  EXPECT_NE(id, old_a);
  const auto files = own_files(p.place, id);
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(p.place.files.contains(sync::file_name(id, 1)));
  // The count of files equals the last number given out, so the numbers run from 1 without a gap.
  // With three files, "n" and "snap_last" are both "3" and "snap_first" is "1": the whole upload
  // is one snapshot.
  EXPECT_EQ(kv(p.a.db(), "n"), std::to_string(files.size()));
  EXPECT_EQ(kv(p.a.db(), "snap_last"), std::to_string(files.size()));
  EXPECT_EQ(kv(p.a.db(), "snap_first"), "1");
  EXPECT_EQ(kv(p.a.db(), "litter"), "");
  EXPECT_EQ(kv(p.a.db(), "litter_next"), "");
  EXPECT_TRUE(own_files(p.place, old_a).empty());
  // B's files go too, although A did the reset. They are sealed with the old key, and A had read
  // them before it was allowed to start.
  EXPECT_TRUE(own_files(p.place, old_b).empty());
  // The new manifest opens with the new key and gives the old one up.
  auto manifest = sync::fetch(p.place, sync::kManifestFile);
  ASSERT_TRUE(manifest.ok());
  EXPECT_TRUE(sync::open_manifest(keys, manifest->bytes).ok());
  const auto proofs = sync::manifest_proofs(manifest->bytes);
  // The proofs are read from the manifest's bytes without any key. That is how a device holding
  // just the old key can learn that it was given up.
  EXPECT_NE(std::find(proofs.begin(), proofs.end(), old_proof), proofs.end());

  // The other device finds its key given up, and joins again with the new one.
  auto refused = run(p.b, p.place);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), kOtherKey);
  ASSERT_TRUE(p.b->sync_off().ok());
  on(p.b, p.place, false, kNew);
  EXPECT_TRUE(run(p.b, p.place, kNew).ok());
  EXPECT_TRUE(run(p.a, p.place, kNew).ok());
}

TEST_F(RewriteTest, AResetSucceedsOnceAdoptedEvenWhenAnOldFileStays) {
  Pair p;
  const std::string old_a = kv(p.a.db(), "device");
  const std::string stays = sync::file_name(old_a, 1);
  // The error is tied to one old file's name, so the reset's own uploads and its manifest are
  // unaffected. A failure to delete comes after adoption and must not turn the reset into an
  // error; the name stays in "litter" instead.
  p.place.errors.emplace(stays, store::Error::message("The disk is busy."));
  ASSERT_TRUE(p.a->sync_reset(p.place, kNew).ok());
  EXPECT_NE(kv(p.a.db(), "litter").find(stays), std::string::npos);
  p.place.errors.erase(stays);
  // With the error lifted, the round's litter sweep removes each noted name that the listing still
  // shows, then clears the row. Had the removal failed again, the round would have stopped with
  // the row intact for another try.
  ASSERT_TRUE(run(p.a, p.place, kNew).ok());
  EXPECT_TRUE(own_files(p.place, old_a).empty());
  EXPECT_EQ(kv(p.a.db(), "litter"), "");
}

// The app's choice after an interruption: the key in use, then the new one.
void round_with_either(TempStore& s, MemoryCarrier& place) {
  // When the cut came before the new manifest, the old key still works and the round ends here.
  // Once that manifest is in place the old key is refused, and the round under the new key adopts
  // it, because the stored key id differs.
  if (run(s, place, kOld).ok()) return;
  auto r = run(s, place, kNew);
  ASSERT_TRUE(r.ok()) << r.error().text();
}

const char* g_cut = nullptr;
// The comparison is by text, not by pointer. It needs g_cut to be non-null, so the test sets the
// step before it installs this hook.
store::Status cut_at(std::string_view step) {
  return step == g_cut ? store::Status(store::Error::message("cut off")) : store::Status();
}

TEST_F(RewriteTest, AResetCutOffAfterAnyStepNeverHappenedOrCompletes) {
  for (const char* step : {"pack", "litter", "file", "manifest", "adopt"}) {
    SCOPED_TRACE(step);
    Pair p;
    const std::string old_a = kv(p.a.db(), "device"), old_b = kv(p.b.db(), "device");
    g_cut = step;
    sync::set_rewrite_hook_for_testing(cut_at);
    (void)p.a->sync_reset(p.place, kNew);
    sync::set_rewrite_hook_for_testing(nullptr);
    round_with_either(p.a, p.place);
    // A second round starts from what the first one left, so the checks below look at a settled
    // state and not at a recovery halfway through.
    round_with_either(p.a, p.place);
    const auto keys_new = sync::crypt::derive_keys(kNew);
    const bool done = kv(p.a.db(), "key") == sync::crypt::key_id_text(keys_new);
    // The manifest is the turning point. A cut after "pack", "litter" or "file" leaves the old key
    // in use, while one after "manifest" or "adopt" ends with the new key.
    EXPECT_EQ(done, std::string(step) == "manifest" || std::string(step) == "adopt");
    // Every file at the place opens with the key in use.
    const auto keys = sync::crypt::derive_keys(done ? kNew : kOld);
    for (const auto& [name, bytes] : p.place.files) {
      // The manifest and other names that are not device files are passed over; only device files
      // are opened here as sealed data.
      if (!sync::parse_device_file(name)) continue;
      EXPECT_TRUE(sync::crypt::open_sealed(keys, name, bytes).ok()) << name;
    }
    if (done) {
      EXPECT_TRUE(own_files(p.place, old_a).empty());
      EXPECT_TRUE(own_files(p.place, old_b).empty());
    }
    // "litter" is emptied by the sweep. "litter_next" holds the old files a reset meant to delete
    // after adoption, and a round that keeps its key must drop it, or files still in use could be
    // deleted later.
    EXPECT_EQ(kv(p.a.db(), "litter"), "");
    EXPECT_EQ(kv(p.a.db(), "litter_next"), "");
  }
}

TEST_F(RewriteTest, ASwitchWritesTheManifestFirstAndAdoptsTheNewPlace) {
  Pair p;
  MemoryCarrier empty;
  ASSERT_TRUE(p.a->sync_switch(empty, "folder", "/elsewhere", kOld).ok());
  ASSERT_FALSE(empty.calls.empty());
  std::string first_put;
  // Looks for the first write in the call log, since the switch may list or read the place before
  // it writes.
  for (const auto& c : empty.calls)
    if (c.rfind("put ", 0) == 0) {
      first_put = c;
      break;
    }
  EXPECT_EQ(first_put, "put manifest.cvn");
  EXPECT_EQ(kv(p.a.db(), "place"), "/elsewhere");
  EXPECT_FALSE(own_files(empty, kv(p.a.db(), "device")).empty());
  const auto before = p.place.files.size();
  EXPECT_TRUE(run(p.a, empty).ok());
  EXPECT_EQ(p.place.files.size(), before);  // the old place keeps its files

  // A place of a key this device never used: refused, nothing written.
  MemoryCarrier foreign;
  {
    TempStore c;
    on(c, foreign, true, account_key(60));
    ASSERT_TRUE(run(c, foreign, account_key(60)).ok());
  }
  // A full copy of names and bytes, so that an overwritten file would show up as well as an added
  // or removed one.
  const auto files = foreign.files;
  auto r = p.a->sync_switch(foreign, "folder", "/foreign", kOld);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(foreign.files, files);
  EXPECT_EQ(kv(p.a.db(), "place"), "/elsewhere");
}

// Unlike the reset cases, these share one pair and build on each other, so their order matters. B
// must survive the refused case to be forgotten in the last one.
TEST_F(RewriteTest, ForgettingADevice) {
  Pair p;
  const std::string b = kv(p.b.db(), "device");
  struct Case {
    const char* name;
    std::function<void(store::Connection&)> arrange;
    std::string id;
    std::string error;
  } cases[] = {
      {"this device", [](store::Connection&) {}, kv(p.a.db(), "device"), "That device can't be forgotten."},
      {"unknown", [](store::Connection&) {}, "00000000000000ee", "There is no such device."},
      {"known from unread only",
       [](store::Connection& db) { ASSERT_TRUE(sync::state::kv_set(db, "unread", "00000000000000dd").ok()); },
       "00000000000000dd", ""},
      {"a clock far ahead",
       [&](store::Connection& db) {
         // 61 days is 5,270,400 seconds ahead and is refused; the next case overwrites the same
         // column with 600 seconds, which passes.
         ASSERT_TRUE(db.run("UPDATE sync_device SET seen = ?1 WHERE id = ?2", store::now() + 61 * 86400, b).ok());
       },
       b, "That device's clock is far ahead; it can't be forgotten yet."},
      {"a clock ten minutes ahead",
       [&](store::Connection& db) {
         ASSERT_TRUE(db.run("UPDATE sync_device SET seen = ?1 WHERE id = ?2", store::now() + 600, b).ok());
       },
       b, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(p.a.db());
    auto r = p.a->sync_forget(c.id);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(kv(p.a.db(), "need_snap"), "1");
    // Counted as gone: the mark lies at or after its last sign of life.
    auto gone = p.a.db().query_int(
        "SELECT count(*) FROM sync_reg WHERE kind = 'x' AND uid = ?1 AND field = 'v' AND val = 'true' AND ms / 1000 >= "
        "ifnull((SELECT seen FROM sync_device WHERE id = ?1), 0)",
        c.id);
    // The stamp is in milliseconds and "seen" in seconds, hence the division. For B, seen ten
    // minutes ahead, the mark must also lie at least that far ahead of the present. A device
    // without a row counts as seen at 0.
    EXPECT_EQ(gone->value_or(0), 1);
  }
  // Takes out the unread entry planted by an earlier case, so the device count rests on the pair
  // alone: with B forgotten, one is left.
  ASSERT_TRUE(sync::state::kv_set(p.a.db(), "unread", std::nullopt).ok());
  auto status = p.a->sync_status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->devices.size(), 1u);
}

TEST_F(RewriteTest, DeletingTheCloudCopyTakesTheManifestFirstThenTurnsSyncOff) {
  Pair p;
  p.place.put_text("notes.txt", "mine");
  p.place.put_text("account.key", std::string(64, 'a'));
  // Forgets the calls made while the pair was set up, so that index 1 below counts from the start
  // of the deletion.
  p.place.calls.clear();
  ASSERT_TRUE(p.a->sync_delete_cloud(p.place).ok());
  ASSERT_GE(p.place.calls.size(), 2u);
  EXPECT_EQ(p.place.calls[1], "remove manifest.cvn");
  // The key file put there above is deleted along with the sync files, while a file that sync does
  // not know is left alone.
  EXPECT_EQ(p.place.files.size(), 1u);
  EXPECT_TRUE(p.place.files.contains("notes.txt"));
  EXPECT_EQ(kv(p.a.db(), "on"), "");
  auto again = p.a->sync_delete_cloud(p.place);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Sync is off.");
}

}  // namespace rewrite_test
}  // namespace
