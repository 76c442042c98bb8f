// This replica's bookkeeping: new and forked device ids, retired ids,
// joining marks and forgetting the place.
#include "core/sync/state/device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"

namespace {

namespace state = corvane::sync::state;
namespace crypt = corvane::sync::crypt;
using state::Reg;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr std::int64_t kNow = 1'750'000'000'000;

// Stands in for the system's random source and fails the way a system call does, with -1 and errno
// set, whatever length is asked for.
long broken(void*, std::size_t, unsigned) {
  errno = EIO;
  return -1;
}

// Gives each test its own store and a clock held at kNow, so that register stamps can be compared
// exactly. The helpers go straight to the key-value entries, registers and tables, past the
// functions under test.
class Device : public ::testing::Test {
 protected:
  // The random source is set for the whole process, so a test that breaks it would otherwise make
  // later tests fail too.
  void TearDown() override { crypt::set_random_source_for_testing(nullptr); }
  store::Connection& db() { return s_.db(); }
  // The outer result tells whether the read worked, the optional whether the key is there. EXPECT
  // is used because gtest's ASSERT needs a function that returns void.
  std::optional<std::string> kv(const std::string& key) {
    auto v = state::kv_get(db(), key);
    EXPECT_TRUE(v.ok());
    return *v;
  }
  // An empty optional removes the key. A failing ASSERT leaves only this helper, and the calling
  // test runs on.
  void set(const std::string& key, std::optional<std::string> value) {
    ASSERT_TRUE(state::kv_set(db(), key, value).ok());
  }
  std::optional<Reg> reg(const std::string& kind, const std::string& uid, const std::string& field) {
    auto r = state::read_reg(db(), kind, uid, field);
    EXPECT_TRUE(r.ok());
    return *r;
  }
  // Stores a register as if another device had written it: `dev` is "other", which no generated id
  // can equal. `val` is the encoded text, so strings bring their own quotes ("\"a\"") while
  // numbers and booleans do not.
  void put(const std::string& kind, const std::string& uid, const std::string& field, std::int64_t ms,
           const std::string& val, bool out = false) {
    Reg r;
    r.kind = kind;
    r.uid = uid;
    r.field = field;
    r.ms = ms;
    r.dev = "other";
    r.val = val;
    ASSERT_TRUE(state::put_reg(db(), r, out).ok());
  }
  std::int64_t count(const std::string& sql) {
    auto n = db().query_int(sql);
    EXPECT_TRUE(n.ok());
    // A query without a value gives -1, which no expected count equals.
    return n->value_or(-1);
  }

  ClockScope clock_{kNow};
  TempStore s_;
};

bool is_device_id(const std::string& id) {
  return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(Device, NewDeviceRestartsTheOutbox) {
  // These entries belong to the old id's numbering and must be gone afterwards, while `name` has
  // to survive.
  for (const char* key : {"n", "last", "snap_first", "snap_last", "missing", "sent"}) set(key, "7");
  set("name", "laptop");
  ASSERT_TRUE(db().run("INSERT INTO sync_out(n, bytes) VALUES(1, x'00')").ok());
  auto id = state::new_device(db());
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(is_device_id(*id)) << *id;
  EXPECT_EQ(kv("device"), *id);
  for (const char* key : {"n", "last", "snap_first", "snap_last", "missing", "sent"}) EXPECT_FALSE(kv(key)) << key;
  EXPECT_EQ(kv("need_snap"), "1");
  EXPECT_EQ(kv("name"), "laptop");
  EXPECT_EQ(count("SELECT count(*) FROM sync_out"), 0);
  // A second call must draw again rather than hand back the id just stored.
  auto again = state::new_device(db());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *id);
}

TEST_F(Device, NewDeviceWithoutRandomNumbersChangesNothing) {
  set("device", "00000000000000aa");
  set("n", "3");
  // From here on random bytes cannot be had, so the call has to fail before its first write: id,
  // numbering and `need_snap` are all checked for being untouched.
  crypt::set_random_source_for_testing(broken);
  auto id = state::new_device(db());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().text(), "The system has no random numbers to give.");
  EXPECT_EQ(kv("device"), "00000000000000aa");
  EXPECT_EQ(kv("n"), "3");
  EXPECT_FALSE(kv("need_snap"));
}

TEST_F(Device, ForkRecordsTheOldIdUnderTheNewOne) {
  struct Case {
    const char* what;
    std::optional<std::string> old;
    // With kNow + 500 already stored, a stamp of kNow would lose to it, so the new one has to be
    // kNow + 501.
    std::optional<std::int64_t> stored_ms;  // an earlier ('x', old, "fork")
    std::int64_t expected_ms;               // 0: no register
  };
  const Case cases[] = {
      {"an old id is recorded now", "00000000000000aa", std::nullopt, kNow},
      {"a stored later stamp is passed by one", "00000000000000aa", kNow + 500, kNow + 501},
      {"without an old id nothing is recorded", std::nullopt, std::nullopt, 0},
      {"an empty old id is no id", "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts below run over the whole table, so registers of the case before must not remain.
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg").ok());
    set("device", c.old);
    if (c.stored_ms) put("x", *c.old, "fork", *c.stored_ms, "true");
    ASSERT_TRUE(state::fork_device(db()).ok());
    auto fresh = kv("device");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(is_device_id(*fresh));
    EXPECT_NE(fresh, c.old);
    EXPECT_EQ(kv("need_snap"), "1");
    // Both a missing and an empty old id end here: the device id is new, yet no register was
    // written, not even one under the empty uid.
    if (c.expected_ms == 0) {
      EXPECT_EQ(count("SELECT count(*) FROM sync_reg"), 0);
      continue;
    }
    auto r = reg("x", *c.old, "fork");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ms, c.expected_ms);
    // The old id is the register's uid and the new id its author, which holds only if the writer
    // was made after the id changed.
    EXPECT_EQ(r->dev, *fresh);
    EXPECT_EQ(r->val, "true");
    // The earlier register was put with `out` false, so a 1 here comes from the fork marking its
    // own write for sending.
    EXPECT_EQ(count("SELECT out FROM sync_reg WHERE kind = 'x'"), 1);
  }
}

TEST_F(Device, WantSnapshotRetiresTheId) {
  struct Case {
    const char* what;
    std::optional<std::string> device;
    std::string id;
    bool ok;
    bool registered;
  };
  const Case cases[] = {
      {"another device's id", "00000000000000aa", "00000000000000bb", true, true},
      {"this device's old id", "00000000000000aa", "00000000000000cc", true, true},
      {"the empty id gets no register", "00000000000000aa", "", true, false},
      {"a lost device id fails", std::nullopt, "00000000000000bb", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key-value entries go too, so that `need_snap` can only come from this case's call.
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg; DELETE FROM sync_kv").ok());
    set("device", c.device);
    auto done = state::want_snapshot(db(), c.id);
    EXPECT_EQ(done.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(done.error().text(), "Sync has lost its device id.");
    }
    // Holds for the failing case as well: the flag is set before the writer is asked for, and
    // want_snapshot does not take it back itself.
    EXPECT_EQ(kv("need_snap"), "1");
    EXPECT_EQ(count("SELECT count(*) FROM sync_reg"), c.registered ? 1 : 0);
    if (c.registered) {
      auto r = reg("x", c.id, "v");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->val, "true");
      // Unlike a fork, this leaves the device id alone, so the register is written under the id
      // the case began with.
      EXPECT_EQ(r->dev, *c.device);
      EXPECT_EQ(r->ms, kNow);
    }
  }
}

TEST_F(Device, JoiningMarksEveryTaskRoutineAndLine) {
  // Six registers make three marks: task1 has two fields but counts once, and the kinds "k" and
  // "s" are not joined.
  put("t", "task1", "s", 5, "\"a\"");
  put("t", "task1", "note", 5, "\"n\"");
  put("r", "rout1", "min", 5, "30");
  put("l", "line1", "s", 5, "\"x\"");
  put("k", "hand1", "task", 5, "\"task1\"");
  put("s", "week_start", "v", 5, "\"1\"");
  // A mark left from an earlier joining, with a uid no register has. It must be deleted, or the
  // count would be 4.
  ASSERT_TRUE(db().run("INSERT INTO sync_join VALUES('stale', 0, 1)").ok());
  ASSERT_TRUE(state::start_joining(db()).ok());
  EXPECT_EQ(kv("joining"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM sync_join"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM sync_join WHERE mine = 1 AND heard = 0 AND uid IN ('task1', 'rout1', 'line1')"),
            3);
  ASSERT_TRUE(state::end_joining(db()).ok());
  EXPECT_FALSE(kv("joining"));
  EXPECT_EQ(count("SELECT count(*) FROM sync_join"), 0);
}

TEST_F(Device, ClearForgetsThePlaceAndJoinsOnlyWhenImported) {
  // The pass without an import comes first, so the marks found in the second pass cannot be left
  // over from an earlier joining.
  for (bool imported : {false, true}) {
    SCOPED_TRACE(imported ? "imported" : "never imported");
    const std::vector<std::string> forgotten = {"on",        "kind",       "place",     "key",
                                                "error",     "last",       "last_sync", "waiting_in",
                                                "elsewhere", "clock_ahead"};
    for (const auto& key : forgotten) set(key, "x");
    set("device", "00000000000000aa");
    set("imported", imported ? std::optional<std::string>("1") : std::nullopt);
    set("joining", std::nullopt);
    // Both passes put the same register, which is why the table still holds one row at the end of
    // the second. It also gives joining something to mark.
    put("t", "task1", "s", 5, "\"a\"");
    ASSERT_TRUE(db().exec("DELETE FROM sync_device; DELETE FROM sync_out;"
                          "INSERT INTO sync_device VALUES('00000000000000bb', 'b', 1, 0, 0, 0);"
                          "INSERT INTO sync_out VALUES(1, x'00');")
                    .ok());
    ASSERT_TRUE(state::clear(db()).ok());
    for (const auto& key : forgotten) EXPECT_FALSE(kv(key)) << key;
    EXPECT_EQ(kv("device"), "00000000000000aa");
    EXPECT_EQ(count("SELECT count(*) FROM sync_device"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_out"), 0);
    // Forgetting a place drops the other devices and the queued files but keeps the registers,
    // since the next joining is built from them.
    EXPECT_EQ(count("SELECT count(*) FROM sync_reg"), 1);
    EXPECT_EQ(kv("joining").has_value(), imported);
    EXPECT_EQ(count("SELECT count(*) FROM sync_join"), imported ? 1 : 0);
  }
}

TEST_F(Device, EnsureImportedAlwaysStartsJoining) {
  set("imported", "1");
  put("l", "line1", "s", 5, "\"x\"");
  // With `imported` set the import is skipped, so the mark and the flag come from start_joining
  // alone.
  ASSERT_TRUE(state::ensure_imported(db(), false).ok());
  EXPECT_EQ(kv("joining"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM sync_join WHERE uid = 'line1'"), 1);
}

}  // namespace
