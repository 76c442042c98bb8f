/*
 * Checks what the store reports as its sync status for a fresh store, one with sync off and one
 * with sync on. The rows are put straight into the tables and no sync round runs, so each expected
 * value can be traced to an insert. Language and clock are fixed by scope objects in the tests
 * whose results depend on them.
 */
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/sync/state/status.h"
#include "core/testing/store_fixture.h"

namespace {

using corvane::sync::Device;
using corvane::sync::SyncStatus;
using testing_support::TempStore;

// 2024-05-01 12:00:00 UTC.
constexpr std::int64_t kMs = 1714564800000;

// The error text is evaluated only when the expectation fails, so a good result is never asked for
// its error. On failure the empty status lets the test run on to its other checks.
SyncStatus status_of(TempStore& s) {
  auto st = s->sync_status();
  EXPECT_TRUE(st) << st.error().text();
  return st ? *st : SyncStatus{};
}

TEST(SyncStatus, NeverTurnedOn) {
  TempStore s;
  EXPECT_EQ(status_of(s), SyncStatus{});
  const SyncStatus st = status_of(s);
  EXPECT_FALSE(st.on);
  EXPECT_EQ(st.carrier, "");
  EXPECT_FALSE(st.last.has_value());
  EXPECT_FALSE(st.error.has_value());
  EXPECT_TRUE(st.devices.empty());
}

TEST(SyncStatus, OffWithAProblemAndOldCounts) {
  TempStore s;
  testing_support::LangScope polish(l10n::Lang::Polish);
  // The imported mark and the sync_out row would make waiting_out 1 if sync were on. The second
  // error line has no translation and must come back unchanged.
  ASSERT_TRUE(s.db().exec(
      "INSERT INTO sync_kv VALUES('error', 'Unknown device\nsome line no table knows'), ('waiting_in', '+3'), "
      "('last_sync', '12x'), ('device', 'aaaa'), ('imported', '1'); INSERT INTO sync_out VALUES(1, x'00');"));
  const SyncStatus st = status_of(s);
  EXPECT_FALSE(st.on);
  EXPECT_EQ(st.error, "Nieznane urządzenie some line no table knows");
  EXPECT_EQ(st.waiting_in, 3);
  EXPECT_EQ(st.waiting_out, 0);
  EXPECT_FALSE(st.last.has_value());
  EXPECT_TRUE(st.devices.empty());
}

TEST(SyncStatus, OnListsThisDeviceThenOthersThenTheUnread) {
  TempStore s;
  testing_support::ClockScope clock(kMs);
  // "dog" was read but has a forget mark at 70000 ms, level with its last sign of life at 70 s,
  // and must stay hidden. "eel" has pos 0 and isn't in the unread list, so it is missing too. Of
  // the unread ids only "zed" is new.
  ASSERT_TRUE(s.db().exec(
      "INSERT INTO sync_kv VALUES('on', '1'), ('kind', 'folder'), ('place', '/srv/sync'), ('last_sync', '-5'),"
      " ('device', 'me'), ('name', 'Laptop'), ('unread', ' zed  bee me '), ('imported', '1'), ('unsent', '1');"
      "INSERT INTO sync_device(id, name, seen, pos, ack) VALUES('bee', 'Phone', 100, 2, 0), ('cat', 'Attic', 50, 1, 0),"
      " ('dog', 'Gone', 70, 3, 0), ('eel', 'Never read', 10, 0, 0), ('me', 'Laptop', 1, 4, 0);"
      "INSERT INTO sync_reg VALUES('x', 'dog', 'v', 70000, 'me', 'true', 0, NULL, NULL);"
      "INSERT INTO sync_reg VALUES('t', 'u1', 'text', 1, 'me', '\"a\"', 1, NULL, NULL);"
      "INSERT INTO sync_dirty VALUES('t', '1'), ('t', '1'), ('r', '1'), ('stale', 'x'), ('later', 'y');"));
  const SyncStatus st = status_of(s);
  EXPECT_TRUE(st.on);
  EXPECT_EQ(st.carrier, "folder");
  EXPECT_EQ(st.place, "/srv/sync");
  EXPECT_EQ(st.last, -5);
  const std::vector<Device> devices = {
      {"me", "Laptop", kMs / 1000, true}, {"cat", "Attic", 50, false}, {"bee", "Phone", 100, false},
      {"zed", "Unknown device", 0, false}};
  EXPECT_EQ(st.devices, devices);
  // One register, the unsent mark and two distinct dirty rows.
  EXPECT_EQ(st.waiting_out, 4);
}

}  // namespace
