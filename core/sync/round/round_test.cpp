// Rounds over the in-memory place: turning sync on and off, two devices
// meeting through one place, the lock, the round's transactions, sending
// and tidying own files, litter, and garbage at the place.
#include "core/sync/round/round.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/own_files.h"
#include "core/sync/state/status.h"
#include "core/sync/round/sync_lock.h"
#include "core/testing/memory_carrier.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {
namespace round_test {

namespace sync = corvane::sync;
namespace doc = corvane::sync::doc;
using testing_support::kv;
using testing_support::MemoryCarrier;
using testing_support::TempStore;

using AccountKey = std::array<std::uint8_t, 32>;

using testing_support::account_key;

// Every turn_on and round here uses this one key, so stores that share a place can open each
// other's files. Tests that need the derived keys get the matching set from sync_keys(1).
const AccountKey kKey = account_key(1);
// The exact wording expected from sync_run, sync_off and sync_on alike when the lock is taken, so
// a change to the message has to be made here too.
const std::string kLock = "Another Corvane program is syncing right now. Try again in a moment.";

struct RoundTest : ::testing::Test {
  // The switch belongs to no store or place, so a test cannot drop it by going out of scope;
  // TearDown has to put it back. With pauses off, paused_ms still counts them, which the pause
  // test below relies on.
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override { sync::set_pauses_for_testing(true); }
};

// With create set it starts a sync at the place, otherwise it joins the one there. ASSERT_TRUE
// returns from this helper only, so after a failure the calling test still runs on.
void turn_on(TempStore& s, MemoryCarrier& place, bool create, const std::string& name = "Laptop") {
  auto on = s->sync_on(place, "folder", "/sync", name, kKey, create);
  ASSERT_TRUE(on.ok()) << on.error().text();
}

// Runs one round that is expected to succeed. A failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and the caller then gets an empty report
// instead of reading a missing one.
sync::RoundReport round(TempStore& s, MemoryCarrier& place) {
  auto report = s->sync_run(place, kKey);
  EXPECT_TRUE(report.ok()) << report.error().text();
  return report ? *report : sync::RoundReport{};
}

// (kind, uid, field, value) of every register, in key order.
std::vector<std::string> registers(store::Connection& db) {
  // Each row becomes one text with single spaces between the parts, so a test can look for a whole
  // register such as "x 0000000000000001 v true".
  auto q = db.prepare("SELECT kind || ' ' || uid || ' ' || field || ' ' || val FROM sync_reg ORDER BY kind, uid, field");
  EXPECT_TRUE(q.ok());
  auto rows = q->texts();
  EXPECT_TRUE(rows.ok());
  return *rows;
}

// Matches any part of a row, so a task title alone is enough and the caller need not know the uid
// it was stored under.
bool holds(const std::vector<std::string>& rows, const std::string& part) {
  for (const auto& r : rows)
    if (r.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(RoundTest, ARoundWhileSyncIsOffFailsAndLeavesTheErrorAlone) {
  TempStore s;
  MemoryCarrier place;
  // A known text is planted first, so that both clearing the error and overwriting it would show.
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kError, "before").ok());
  auto report = s->sync_run(place, kKey);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "Sync is off.");
  EXPECT_EQ(kv(s.db(), "error"), "before");
  // The refusal comes before the place is touched at all, not even to list it.
  EXPECT_TRUE(place.calls.empty());
}

TEST_F(RoundTest, CreatingWritesTheManifestRegistersTheDeviceAndImports) {
  TempStore s;
  MemoryCarrier place;
  // An id left from earlier, before sync is turned on. Turning on must not reuse it: the store
  // gets a new 16-character id and the old one is retired in a register.
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kDevice, "0000000000000001").ok());
  turn_on(s, place, true, std::string(100, 'n'));
  EXPECT_TRUE(place.files.contains("manifest.cvn"));
  EXPECT_EQ(kv(s.db(), "on"), "1");
  EXPECT_EQ(kv(s.db(), "kind"), "folder");
  EXPECT_EQ(kv(s.db(), "place"), "/sync");
  // The name given is 100 characters long and is cut to the first 80.
  EXPECT_EQ(kv(s.db(), "name"), std::string(80, 'n'));
  EXPECT_EQ(kv(s.db(), "create"), "");
  EXPECT_NE(kv(s.db(), "imported"), "");
  EXPECT_EQ(kv(s.db(), "device").size(), 16u);
  EXPECT_NE(kv(s.db(), "device"), "0000000000000001");
  // Turning on asks for a snapshot, so the first round packs one as file 1.
  EXPECT_NE(kv(s.db(), "need_snap"), "");
  EXPECT_NE(kv(s.db(), "backup_at"), "");
  // The old id is marked out of use.
  EXPECT_TRUE(holds(registers(s.db()), "x 0000000000000001 v true"));

  // The place now holds a sync, which alone would make creating fail, yet the error is about sync
  // being on: that check wins over what the place holds.
  auto again = s->sync_on(place, "folder", "/sync", "Laptop", kKey, true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Sync is already on.");
}

TEST_F(RoundTest, WhatAPlaceHoldsDecidesWhetherItCanBeCreatedOrJoined) {
  const std::string kHolds = "This place already holds a Corvane sync. Join it with its recovery key.";
  const std::string kNone = "There is no Corvane sync in this place yet.";
  MemoryCarrier made;
  {
    TempStore first;
    turn_on(first, made, true);
    // This round leaves device files beside the manifest, as a place in real use would have.
    round(first, made);
  }
  // An account.key on its own does not count as a sync: creating beside it is allowed and joining
  // is refused.
  MemoryCarrier only_key;
  only_key.put_text("account.key", std::string(64, 'a'));
  struct Case {
    const char* name;
    MemoryCarrier* place;
    bool create;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"create at a sync", &made, true, kHolds},
      {"join a sync", &made, false, ""},
      {"create beside account.key alone", &only_key, true, ""},
      {"join account.key alone", &only_key, false, kNone},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy. Otherwise creating beside account.key would leave a
    // manifest in only_key, and the join case after it would find a sync there.
    MemoryCarrier copy = *c.place;
    TempStore s;
    auto on = s->sync_on(copy, "folder", "/sync", "Phone", kKey, c.create);
    if (c.error.empty()) {
      EXPECT_TRUE(on.ok()) << on.error().text();
      EXPECT_EQ(kv(s.db(), "on"), "1");
    } else {
      ASSERT_FALSE(on.ok());
      EXPECT_EQ(on.error().text(), c.error);
      EXPECT_EQ(kv(s.db(), "on"), "");
    }
  }
}

TEST_F(RoundTest, JoiningAPlaceWhoseManifestIsGoneChecksTheFilesAndWritesANewOne) {
  MemoryCarrier place;
  TempStore a;
  turn_on(a, place, true);
  // The round puts device files at the place. Once the manifest is erased they are the sign that a
  // sync exists here, so joining can go ahead where an empty place would be refused.
  round(a, place);
  place.files.erase("manifest.cvn");
  TempStore b;
  turn_on(b, place, false);
  EXPECT_TRUE(place.files.contains("manifest.cvn"));
}

TEST_F(RoundTest, TwoDevicesMeetThroughOnePlace) {
  MemoryCarrier place;
  TempStore a, b;
  turn_on(a, place, true, "Laptop");
  ASSERT_TRUE(a->add_task("2026-03-02", "Water the plants", {}).ok());
  auto first = round(a, place);
  EXPECT_GE(first.written, 1);
  EXPECT_EQ(kv(a.db(), "error"), "");
  EXPECT_NE(kv(a.db(), "last_sync"), "");

  turn_on(b, place, false, "Phone");
  auto joined = round(b, place);
  EXPECT_GE(joined.read, 1);
  EXPECT_EQ(joined.waiting, 0);
  EXPECT_TRUE(holds(registers(b.db()), "Water the plants"));
  EXPECT_NE(kv(b.db(), "imported"), "");

  ASSERT_TRUE(b->add_task("2026-03-03", "Call the bank", {}).ok());
  // The order matters: devices meet only through the files at the place, so the Phone has to send
  // its task before the Laptop's round can take it in.
  round(b, place);
  round(a, place);
  EXPECT_TRUE(holds(registers(a.db()), "Call the bank"));

  auto status = a->sync_status();
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status->devices.size(), 2u);
  // The device asking comes first in the list, and the other one appears under the name and id it
  // registered for itself.
  EXPECT_TRUE(status->devices[0].this_device);
  EXPECT_EQ(status->devices[1].name, "Phone");
  EXPECT_EQ(status->devices[1].id, kv(b.db(), "device"));

  // Nothing new: nothing packed, nothing written.
  const auto n = kv(a.db(), "n");
  auto quiet = round(a, place);
  EXPECT_EQ(quiet.written, 0);
  EXPECT_EQ(kv(a.db(), "n"), n);
}

TEST_F(RoundTest, TheLockKeepsASecondProgramOut) {
  MemoryCarrier place;
  TempStore a;
  turn_on(a, place, true);
  ASSERT_TRUE(sync::state::kv_set(a.db(), sync::kv::kError, "before").ok());
  // A second connection to the same database file stands in for the other program. The lock goes
  // with the database, so it shuts out the first connection even within one process.
  auto other = a.open_again();
  ASSERT_TRUE(other.ok());
  // held stays in scope to the end of the test, so the lock is still taken while each case runs.
  auto held = sync::SyncLock::take(other->db());
  ASSERT_TRUE(held.ok());
  const AccountKey key = kKey;
  struct Case {
    const char* name;
    std::function<store::Status()> run;
  } cases[] = {
      {"round", [&]() -> store::Status {
         // sync_run returns a report and sync_off only a status, so the report is dropped here to
         // let both run through one table.
         auto r = a->sync_run(place, key);
         return r ? store::Status() : store::Status(r.error());
       }},
      {"off", [&]() { return a->sync_off(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), kLock);
    // A busy lock is not kept as the sync error, unlike a failure inside a round, and a refused
    // sync_off leaves sync on.
    EXPECT_EQ(kv(a.db(), "error"), "before");
    EXPECT_EQ(kv(a.db(), "on"), "1");
  }
  {
    // Turning on needs a store where sync is still off, because on the first store "Sync is
    // already on." could hide the lock's answer. The new store has its own lock, so that one is
    // taken as well.
    TempStore fresh;
    auto other_fresh = fresh.open_again();
    auto held_fresh = sync::SyncLock::take(other_fresh->db());
    ASSERT_TRUE(held_fresh.ok());
    MemoryCarrier empty;
    auto on = fresh->sync_on(empty, "folder", "/x", "Laptop", key, true);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error().text(), kLock);
    // The lock is checked before the place is used, so a refused sync_on leaves nothing behind
    // there.
    EXPECT_TRUE(empty.calls.empty());
  }
  EXPECT_TRUE(std::filesystem::exists(sync::lock_path(a.path().string())));
  // Masking with perms::all drops the set-id and sticky bits and leaves the nine access bits,
  // which must be 0600: read and write for the owner, nothing for anyone else.
  EXPECT_EQ(std::filesystem::status(sync::lock_path(a.path().string())).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(RoundTest, TurningOffKeepsTheDeviceAndTurningOnAgainMovesToANewId) {
  MemoryCarrier place;
  TempStore a;
  ASSERT_TRUE(a->sync_off().ok());  // off already: clears again and succeeds
  turn_on(a, place, true);
  const std::string first = kv(a.db(), "device");
  ASSERT_TRUE(a->sync_off().ok());
  EXPECT_EQ(kv(a.db(), "on"), "");
  EXPECT_EQ(kv(a.db(), "device"), first);
  // A second place is needed because the first still holds the sync made above, and creating there
  // would be refused.
  MemoryCarrier other;
  turn_on(a, other, true);
  EXPECT_NE(kv(a.db(), "device"), first);
  EXPECT_TRUE(holds(registers(a.db()), "x " + first + " v true"));
}

TEST_F(RoundTest, FailuresAreKeptAsTheError) {
  MemoryCarrier place;
  TempStore a;
  turn_on(a, place, true);
  place.list_error = store::Error::message("The folder is gone.");
  auto report = a->sync_run(place, kKey);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(kv(a.db(), "error"), "The folder is gone.");
  // No round has succeeded yet, so the failed one must leave the time of the last sync unset.
  EXPECT_EQ(kv(a.db(), "last_sync"), "");
  place.list_error.reset();
  round(a, place);
  // A round that succeeds clears the error the earlier one left.
  EXPECT_EQ(kv(a.db(), "error"), "");
}

TEST_F(RoundTest, LitterIsSweptOnlyWhereTheListingHoldsIt) {
  MemoryCarrier place;
  TempStore a;
  turn_on(a, place, true);
  place.put_text("devices/00000000000000ff/1.cvn", "old");
  // The litter is one text of paths split by spaces. File 1 is at the place and file 2 is not, so
  // the round should remove the first, make no call for the second, and then forget both.
  ASSERT_TRUE(sync::state::kv_set(a.db(), sync::kv::kLitter,
                                  "devices/00000000000000ff/1.cvn devices/00000000000000ff/2.cvn")
                  .ok());
  round(a, place);
  EXPECT_FALSE(place.files.contains("devices/00000000000000ff/1.cvn"));
  EXPECT_EQ(place.count("remove devices/00000000000000ff/2.cvn"), 0);
  EXPECT_EQ(kv(a.db(), "litter"), "");
}

TEST_F(RoundTest, GarbageAtThePlaceGetsANoticeAndTheRoundStillSends) {
  MemoryCarrier place;
  TempStore a;
  turn_on(a, place, true);
  // Sends what turning on produced, so the round under test has just the new task to pack and its
  // written count is exactly 1.
  round(a, place);
  // Files under new ids: one that is no sealed file, one sealed under
  // another key.
  place.put_text("devices/00000000000000ee/1.cvn", std::string(200, 'x'));
  auto other = testing_support::sync_keys(77);
  // The path sealed in is the same one the file is stored under, so the key is the only thing
  // wrong with it.
  auto sealed = sync::crypt::seal(other, "devices/00000000000000dd/1.cvn", std::vector<std::uint8_t>(10, 1));
  ASSERT_TRUE(sealed.ok());
  place.files["devices/00000000000000dd/1.cvn"] = *sealed;
  // A file numbered at the top of the range.
  place.put_text("devices/00000000000000cc/9223372036854775807.cvn", "top");
  ASSERT_TRUE(a->add_task("2026-03-02", "Still goes out", {}).ok());
  const auto n = kv(a.db(), "n");
  auto report = round(a, place);
  EXPECT_EQ(report.written, 1);
  EXPECT_NE(kv(a.db(), "n"), n);
  // The round itself succeeds; the bad files show up only as a notice, kept under the same key as
  // a real failure and passed on by sync_status.
  EXPECT_NE(kv(a.db(), "error"), "");
  auto status = a->sync_status();
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status->error.has_value());
}

// ---- The round's transactions ----

TEST_F(RoundTest, KeepReceivedStoresListsClaimsAndStashesWhenStopped) {
  TempStore s;
  auto d = doc::load(s.db());
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kUnread, "x").ok());
  ASSERT_TRUE(sync::state::kv_set(s.db(), sync::kv::kGaps, "2").ok());
  sync::Received r;
  r.payloads = {{1, 2, 3}, {4}};
  // The turn is stored as one more than the round's. At the largest value that would overflow, so
  // it starts again at 0; further down, 5 is stored as 6.
  r.turn = std::numeric_limits<std::int64_t>::max();
  r.waiting = 0;
  r.gap_notice = "gap";
  r.devices = {{"bbbbbbbbbbbbbbbb", "Phone", 3, 100, 2, 1}};
  auto gaps = sync::keep_received(s.db(), r, true, *d, {});
  ASSERT_TRUE(gaps.ok());
  // The count in the store was 2 and this round reports a gap, so it becomes 3. The second call
  // has no gap notice and brings it back to 0.
  EXPECT_EQ(*gaps, 3);
  EXPECT_EQ(kv(s.db(), "unread"), "");
  EXPECT_EQ(kv(s.db(), "claims"), "{}");
  EXPECT_EQ(kv(s.db(), "turn"), "0");
  EXPECT_EQ(kv(s.db(), "waiting_in"), "0");
  // A stopped round puts both payloads in the stash and leaves the document rows alone, so what
  // was received is not lost.
  EXPECT_EQ(s.db().query_int("SELECT count(*) FROM sync_stash")->value_or(0), 2);
  EXPECT_EQ(s.db().query_int("SELECT count(*) FROM sync_doc")->value_or(0), 0);

  // A later row keeps the larger snap mark; a round without a gap resets.
  r.devices = {{"bbbbbbbbbbbbbbbb", "Phone 2", 4, 101, 3, 0}};
  r.gap_notice.reset();
  // Given with b first, but stored in key order, so the same claims give the same text.
  r.claims = {{"b", 2}, {"a", 1}};
  r.turn = 5;
  gaps = sync::keep_received(s.db(), r, false, *d, {});
  ASSERT_TRUE(gaps.ok());
  EXPECT_EQ(*gaps, 0);
  EXPECT_EQ(kv(s.db(), "claims"), "{\"a\":1,\"b\":2}");
  EXPECT_EQ(kv(s.db(), "turn"), "6");
  // The second row carries a snap of 0 against the 1 already stored, and the larger stays.
  // Position and seen time are simply replaced, by 4 and 101.
  EXPECT_EQ(s.db().query_int("SELECT snap FROM sync_device")->value_or(-1), 1);
  EXPECT_EQ(s.db().query_int("SELECT pos FROM sync_device")->value_or(-1), 4);
  EXPECT_EQ(s.db().query_int("SELECT seen FROM sync_device")->value_or(-1), 101);
  // Nothing new and the document complete: the stash empties.
  EXPECT_EQ(s.db().query_int("SELECT count(*) FROM sync_stash")->value_or(0), 0);
}

TEST_F(RoundTest, AdoptingAnUnchangedKeyRewritesOnlyTheProof) {
  TempStore s;
  auto keys = testing_support::sync_keys(1);
  // Only the first entry spells out std::pair; the loop takes its type from that one and the
  // others convert to it.
  for (auto [k, v] : {std::pair{"device", "0000000000000001"}, {"key", "k"}, {"proof", "old"}, {"turn", "3"}})
    ASSERT_TRUE(sync::state::kv_set(s.db(), k, v).ok());
  ASSERT_TRUE(sync::adopt_key(s.db(), false, keys).ok());
  EXPECT_EQ(kv(s.db(), "proof"), sync::crypt::proof_text(keys));
  EXPECT_EQ(kv(s.db(), "device"), "0000000000000001");
  EXPECT_EQ(kv(s.db(), "turn"), "3");
  // With the flag set the key counts as changed: the store moves to a new device id, records the
  // new key id, clears the turn and notes the old id as retired.
  ASSERT_TRUE(sync::adopt_key(s.db(), true, keys).ok());
  EXPECT_NE(kv(s.db(), "device"), "0000000000000001");
  EXPECT_EQ(kv(s.db(), "key"), sync::crypt::key_id_text(keys));
  EXPECT_EQ(kv(s.db(), "turn"), "");
  EXPECT_NE(kv(s.db(), "retired"), "");
}

TEST_F(RoundTest, TheStoredDocumentIsCompactedPast32Rows) {
  for (int rows : {32, 33}) {
    SCOPED_TRACE(rows);
    TempStore s;
    auto d = doc::load(s.db());
    ASSERT_TRUE(d.ok());
    for (int i = 0; i < rows; ++i) testing_support::record(s.db(), *d, {testing_support::title_reg(i, "t")});
    sync::DocCache cache;
    ASSERT_TRUE(sync::keep_document(s.db(), cache, std::move(*d)).ok());
    // The limit itself is still allowed: 32 rows stay as they are, while 33 are folded into a
    // single row.
    EXPECT_EQ(s.db().query_int("SELECT count(*) FROM sync_doc")->value_or(0), rows == 32 ? 32 : 1);
    EXPECT_TRUE(cache.document.has_value());
    // The cache carries the same stamp the store keeps under "doc", so the two can be compared to
    // see that they belong together.
    EXPECT_EQ(cache.stamp, kv(s.db(), "doc"));
  }
}

// The cached document stays loaded for the next round, and the compacted
// rows are the very bytes the document gave when it was saved afresh from
// its stored form.
TEST_F(RoundTest, TheKeptDocumentStaysLoadedAndCompactsToTheSameBytes) {
  for (int rows : {1, 32, 33, 40}) {
    SCOPED_TRACE(rows);
    TempStore s;
    auto d = doc::load(s.db());
    ASSERT_TRUE(d.ok());
    for (int i = 0; i < rows; ++i)
      testing_support::record(s.db(), *d, {testing_support::title_reg(i % 7, "t" + std::to_string(i))});
    auto reference = doc::load(s.db());
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(doc::values(*reference, "t x y").ok());  // loads it
    // Dropping the loaded form makes the save below work from the stored form, which gives the
    // bytes the compacted row has to match.
    doc::unload(*reference);
    const doc::Bytes whole = doc::save(*reference);
    sync::DocCache cache;
    ASSERT_TRUE(sync::keep_document(s.db(), cache, std::move(*d)).ok());
    ASSERT_TRUE(cache.document.has_value());
    // Saving must not cost the loaded form: the next round would otherwise have to load the
    // document again.
    EXPECT_TRUE(cache.document->parts[0].doc.has_value());
    EXPECT_EQ(doc::save(*cache.document), whole);
    EXPECT_EQ(doc::heads(*cache.document), doc::heads(*reference));
    if (rows > doc::kCompactAfter) {
      auto q = s.db().prepare("SELECT bytes FROM sync_doc");
      ASSERT_TRUE(q.ok());
      auto row = q->step();
      ASSERT_TRUE(row.ok() && *row);
      EXPECT_EQ(q->blob(0), whole);
    }
  }
}

// Short transactions back to back share one pause per 100 ms of work
// instead of sleeping after each one.
TEST_F(RoundTest, APauseComesOnceAHundredMillisecondsPassedSinceTheLastOne) {
  std::vector<std::int64_t> taken;
  // The time of the last pause is kept per thread. A new thread has none, so pauses made by
  // earlier tests cannot cause the first one here to be skipped.
  std::thread([&] {
    const std::int64_t start = sync::paused_ms();
    auto pause = [&] {
      sync::pause_ms(120);
      taken.push_back(sync::paused_ms() - start);
    };
    pause();  // the thread's first pause
    pause();  // right after it: skipped
    pause();
    const auto worked = std::chrono::steady_clock::now();
    // Spins instead of sleeping, to stand for 100 ms of real work between two transactions.
    while (std::chrono::steady_clock::now() - worked < std::chrono::milliseconds(100)) {
    }
    pause();  // after 100 ms of work
    pause();
  }).join();
  // The first call counts 120 ms and the next two are skipped, so the total stays at 120. After
  // the work one more pause is due, making 240, and the call right after it is skipped again.
  EXPECT_EQ(taken, (std::vector<std::int64_t>{120, 120, 120, 240, 240}));
}

TEST_F(RoundTest, ABackupWithoutADatabaseFileStillSetsTheTime) {
  // An in-memory database has no file to copy. The one table made below is where backup_now
  // records its time.
  auto conn = store::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE sync_kv(key TEXT PRIMARY KEY, value TEXT)").ok());
  ASSERT_TRUE(sync::backup_now(*conn).ok());
  EXPECT_NE(kv(*conn, "backup_at"), "");
}

TEST_F(RoundTest, TheDeviceMapGroupsWellFormedNamesOnly) {
  const std::vector<std::string> listing = {"manifest.cvn", "devices/bbbbbbbbbbbbbbbb/3.cvn",
                                            "devices/bbbbbbbbbbbbbbbb/1.cvn", "devices/BBBBBBBBBBBBBBBB/1.cvn",
                                            "devices/aaaaaaaaaaaaaaaa/9223372036854775807.cvn",
                                            "devices/aaaaaaaaaaaaaaaa/01.cvn"};
  auto map = sync::device_map(listing);
  ASSERT_EQ(map.size(), 2u);
  // The listing has 3 before 1, but the numbers come back ascending. The manifest, the id in
  // capitals and the number with a leading zero are left out, while the largest 64-bit number is
  // accepted.
  EXPECT_EQ(map["bbbbbbbbbbbbbbbb"], (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(map["aaaaaaaaaaaaaaaa"], (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}));
}

// ---- Sending ----

TEST_F(RoundTest, APackIsDueForNewHeadsASnapshotAWeekOrAnotherDevicesSnapshot) {
  struct Case {
    const char* name;
    std::function<void(store::Connection&)> arrange;
    bool packs;
  } cases[] = {
      {"nothing new", [](store::Connection&) {}, false},
      {"63 files since the snapshot", [](store::Connection& db) {
         auto n = sync::state::kv_int(db, "n");
         // The distance from the last snapshot to n is what counts. With n at 1 this stores -62, a
         // distance of 63 and not yet due; the next case stores -63, and 64 is due.
         ASSERT_TRUE(sync::state::kv_set(db, "snap_last", std::to_string(n->value_or(0) - 63)).ok());
       }, false},
      {"64 files since the snapshot", [](store::Connection& db) {
         auto n = sync::state::kv_int(db, "n");
         ASSERT_TRUE(sync::state::kv_set(db, "snap_last", std::to_string(n->value_or(0) - 64)).ok());
       }, true},
      {"packed exactly a week ago", [](store::Connection& db) {
         // 604800 seconds is 7 * 24 * 3600. A pack is due only when more than that has passed, so
         // exactly a week is still quiet.
         ASSERT_TRUE(sync::state::kv_set(db, "sent_at", std::to_string(store::now() - 604800)).ok());
       }, false},
      {"a week and a second ago", [](store::Connection& db) {
         ASSERT_TRUE(sync::state::kv_set(db, "sent_at", std::to_string(store::now() - 604801)).ok());
       }, true},
      {"another device's snapshot taken in", [](store::Connection& db) {
         ASSERT_TRUE(db.exec("INSERT INTO sync_device VALUES('bbbbbbbbbbbbbbbb', 'B', 1, 1, 0, 1)").ok());
       }, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A still clock: on a busy machine a second passing between the two
    // rounds would make "exactly a week" a week and a second.
    testing_support::ClockScope still(store::now_ms());
    MemoryCarrier p;
    TempStore s;
    turn_on(s, p, true);
    // Sends what turning on left to send, so that only the arranged condition can make the second
    // round pack.
    round(s, p);
    c.arrange(s.db());
    const auto before = kv(s.db(), "n");
    round(s, p);
    EXPECT_EQ(kv(s.db(), "n") != before, c.packs);
  }
}

TEST_F(RoundTest, PendingFilesAreWrittenBeforeAnythingNewIsPacked) {
  MemoryCarrier place;
  TempStore s;
  turn_on(s, place, true);
  round(s, place);
  const std::string own = "devices/" + kv(s.db(), "device") + "/";
  // The next file cannot be written: it stays queued and nothing new is packed.
  ASSERT_TRUE(s->add_task("2026-03-02", "One", {}).ok());
  // Files are numbered in sequence, so the next one is n + 1. It is worked out before the failing
  // round, because packing moves n even when the write fails.
  const std::string next = own + std::to_string(std::stoll(kv(s.db(), "n")) + 1) + ".cvn";
  place.errors.emplace(next, store::Error::message("The disk is full."));
  EXPECT_FALSE(s->sync_run(place, kKey).ok());
  // n already counts the queued file, so if it stays the same over the next round, that round
  // wrote the old file and packed nothing for "Two".
  const auto n = kv(s.db(), "n");
  ASSERT_TRUE(s->add_task("2026-03-02", "Two", {}).ok());
  place.errors.erase(next);
  auto report = round(s, place);
  EXPECT_EQ(report.written, 1);
  EXPECT_EQ(kv(s.db(), "n"), n);
  EXPECT_TRUE(place.files.contains(next));
  // With the queue empty, this round is free to pack the second task.
  round(s, place);
  EXPECT_NE(kv(s.db(), "n"), n);
}

TEST_F(RoundTest, OldFilesGoOnlyOnceEveryLiveDeviceHasTheSnapshot) {
  MemoryCarrier place;
  TempStore s;
  turn_on(s, place, true);
  round(s, place);  // file 1: a snapshot
  // Each task goes out in a round of its own, which makes files 2 and 3 after the snapshot in file
  // 1.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(s->add_task("2026-03-02", "Task " + std::to_string(i), {}).ok());
    round(s, place);
  }
  const std::string id = kv(s.db(), "device");
  ASSERT_TRUE(place.files.contains(sync::file_name(id, 3)));
  // Another live device still at file 2 holds the old files back.
  ASSERT_TRUE(s.db().exec("INSERT INTO sync_device VALUES('bbbbbbbbbbbbbbbb', 'B', " + std::to_string(store::now()) +
                          ", 1, 2, 0)")
                  .ok());
  // Asks for a snapshot directly, without waiting for 64 files or a week to pass.
  ASSERT_TRUE(sync::state::kv_set(s.db(), "need_snap", "1").ok());
  round(s, place);  // file 4: a new snapshot
  EXPECT_EQ(kv(s.db(), "snap_first"), "4");
  EXPECT_TRUE(place.files.contains(sync::file_name(id, 1)));
  // A snapshot file that does not open holds them back too.
  ASSERT_TRUE(s.db().exec("UPDATE sync_device SET ack = 4").ok());
  const auto good = place.files[sync::file_name(id, 4)];
  place.files[sync::file_name(id, 4)] = {1, 2, 3};
  auto devices = sync::device_map(*place.list());
  auto keys = testing_support::sync_keys(1);
  // Holding back is not an error: the call succeeds and removes nothing. The same listing serves
  // both calls, since only the contents of file 4 change between them.
  ASSERT_TRUE(sync::drop_old_files(s.db(), place, keys, devices).ok());
  EXPECT_TRUE(place.files.contains(sync::file_name(id, 1)));
  place.files[sync::file_name(id, 4)] = good;
  ASSERT_TRUE(sync::drop_old_files(s.db(), place, keys, devices).ok());
  // Files before the snapshot go, and the snapshot itself stays, as a device joining later needs
  // it to start from.
  for (int n : {1, 2, 3}) EXPECT_FALSE(place.files.contains(sync::file_name(id, n))) << n;
  EXPECT_TRUE(place.files.contains(sync::file_name(id, 4)));
}

}  // namespace round_test
}  // namespace
