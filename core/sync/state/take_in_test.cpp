// The take-in: registers merged from the shared document become settings,
// focus sessions, device marks and put-off days; before the first import
// it runs the import and applies only removals and non-task records.
#include "core/sync/state/take_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/devices.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

namespace state = corvane::sync::state;
using state::Reg;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr std::int64_t kNow = 1'750'000'000'000;
const std::string kMe = "00000000000000aa";
const std::string kPeer = "00000000000000bb";

Reg reg(std::string kind, std::string uid, std::string field, std::string val, std::int64_t ms = kNow - 1000) {
  Reg r;
  r.kind = std::move(kind);
  r.uid = std::move(uid);
  r.field = std::move(field);
  r.ms = ms;
  r.dev = kPeer;
  r.val = std::move(val);
  return r;
}

class TakeIn : public ::testing::Test {
 protected:
  TakeIn() { testing_support::start_sync(db(), kMe); }
  store::Connection& db() { return s_.db(); }
  void take(const std::vector<Reg>& batch) {
    ASSERT_TRUE(db().begin_immediate().ok());
    auto s = state::take_in(db(), batch);
    ASSERT_TRUE(s.ok()) << s.error().text();
    ASSERT_TRUE(db().commit().ok());
  }
  std::vector<std::string> rows(const std::string& sql) {
    auto q = db().prepare(sql);
    std::vector<std::string> out;
    while (*q->step()) {
      std::string line;
      for (int c = 0; c < q->columns(); ++c) {
        line += c ? " " : "";
        line += q->is_null(c) ? "NULL" : q->text(c);
      }
      out.push_back(line);
    }
    q->reset();
    return out;
  }

  ClockScope clock_{kNow};
  TempStore s_;
};

TEST_F(TakeIn, AnEmptyTakeInOnlyClearsStrayMarks) {
  // A stray change mark goes before the capture could record it.
  ASSERT_TRUE(db().exec("INSERT INTO sync_dirty VALUES('day', '2025-01-01'), ('task', 'u1')").ok());
  const std::string before = testing_support::snapshot(db());
  take({});
  EXPECT_EQ(testing_support::snapshot(db()), before);
  EXPECT_TRUE(testing_support::dirty(db()).empty());
  EXPECT_TRUE(testing_support::registers(db()).empty());
}

TEST_F(TakeIn, SettingsFollowTheirRegisters) {
  ASSERT_TRUE(db().exec("INSERT INTO setting(key, value) VALUES('gone_key', 'x')").ok());
  take({reg("s", "week_start", "v", "\"1\""), reg("s", "gone_key", "v", "null"), reg("s", "odd", "v", "not json")});
  EXPECT_EQ(rows("SELECT key, value FROM setting WHERE key IN ('week_start', 'gone_key', 'odd') ORDER BY key"),
            std::vector<std::string>{"week_start 1"});
  // Applied state is not captured back as a change of this device.
  for (const Reg& r : testing_support::registers(db())) EXPECT_EQ(r.dev, kPeer) << r.uid;
}

TEST_F(TakeIn, FocusSessionsFromElsewhereAreOver) {
  take({
      reg("f", "f1", "v", R"(["Write",100,200,null])"),
      reg("f", "f2", "v", R"(["Read",100,200,150])"),
      // Without a text and two whole numbers a session cannot be stored.
      reg("f", "f3", "v", R"(["Short",100])"),
      reg("f", "f4", "v", R"([null,100,200])"),
      reg("f", "f5", "v", R"(["Big",100,18446744073709551615])"),
      reg("f", "f6", "v", "{}"),
  });
  EXPECT_EQ(rows("SELECT uid, text, started, ends, given_up, over FROM focus ORDER BY uid"),
            (std::vector<std::string>{"f1 Write 100 200 NULL 1", "f2 Read 100 200 150 1"}));
}

TEST_F(TakeIn, ADeviceRegisterAsksForASnapshot) {
  take({reg("x", "00000000000000cc", "v", "true")});
  EXPECT_EQ(*state::kv_get(db(), "need_snap"), "1");
}

TEST_F(TakeIn, TwelveDaysRebuildEightAndPutOffFour) {
  std::vector<Reg> batch;
  for (int d = 1; d <= 12; ++d) {
    char date[11];
    std::snprintf(date, sizeof date, "2025-06-%02d", d);
    batch.push_back(reg("l", "line" + std::to_string(d), "at", "[\"" + std::string(date) + "\",\"\",\"a\"]"));
    batch.push_back(reg("l", "line" + std::to_string(d), "s", "\"words\""));
  }
  take(batch);
  EXPECT_EQ(testing_support::dirty(db()), (std::vector<std::string>{"later 2025-06-09", "later 2025-06-10",
                                                                    "later 2025-06-11", "later 2025-06-12"}));
  // The next take-in carries them.
  take({});
  EXPECT_TRUE(testing_support::dirty(db()).empty());
}

TEST(TakeInFirst, BeforeTheImportOnlyRemovalsApply) {
  ClockScope clock{kNow};
  TempStore s;
  store::Connection& db = s.db();
  ASSERT_TRUE(state::kv_set(db, "device", kMe).ok());
  ASSERT_TRUE(db.exec("INSERT INTO sync_kv(key, value) VALUES('joining', '1')").ok());
  ASSERT_TRUE(db.begin_immediate().ok());
  auto taken = state::take_in(db, std::vector<Reg>{reg("s", "week_start", "v", "\"1\"")});
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  ASSERT_TRUE(db.commit().ok());
  EXPECT_EQ(*state::kv_get(db, "imported"), "1");
  EXPECT_FALSE(*state::kv_get(db, "joining"));
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM setting WHERE key = 'week_start' AND value = '1'"), 1);
}

std::string removed_list(store::Store& s) {
  auto fallen = s.fallen("2025-06-01", "2025-06-30");
  EXPECT_TRUE(fallen.ok()) << fallen.error().text();
  std::string out;
  if (fallen.ok())
    for (const store::RemovedTask& t : *fallen) out += t.date + " " + t.text + "\n";
  return out;
}

// Removals on more days than one take-in rebuilds: the days put off are
// rebuilt by later take-ins, and each removed task must still be listed
// there as removed, to be brought back, as it is where it was removed.
TEST(TakeInRemovals, TasksRemovedOnPutOffDaysCanBeRestored) {
  ClockScope clock{kNow};
  testing_support::Device a{kMe}, b{kPeer};
  std::vector<std::string> dates;
  for (int d = 1; d <= 12; ++d) {
    char date[11];
    std::snprintf(date, sizeof date, "2025-06-%02d", d);
    dates.push_back(date);
    auto day = a.store().day(date);
    ASSERT_TRUE(day.ok());
    ASSERT_TRUE(a.store().save(date, day->rev, "- [ ] keep " + std::to_string(d) + "\n- [ ] errand " +
                                                    std::to_string(d) + "\n  - [ ] step\n").ok());
  }
  testing_support::settle({&a, &b});
  clock.set(kNow + 60'000);
  for (int d = 1; d <= 12; ++d) {
    auto id = a.store().remove_task(dates[d - 1], 1, "errand " + std::to_string(d));
    ASSERT_TRUE(id.ok()) << id.error().text();
  }
  // One restored again before anything travels, one after the other
  // device has heard of its removal.
  {
    auto fallen = a.store().fallen("2025-06-01", "2025-06-01");
    ASSERT_TRUE(fallen.ok() && fallen->size() == 1);
    ASSERT_TRUE(a.store().restore_task(fallen->front().id).ok());
  }
  testing_support::settle({&a, &b});
  {
    auto fallen = a.store().fallen("2025-06-12", "2025-06-12");
    ASSERT_TRUE(fallen.ok() && fallen->size() == 1);
    ASSERT_TRUE(a.store().restore_task(fallen->front().id).ok());
  }
  testing_support::settle({&a, &b});
  const std::string listed = removed_list(a.store());
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 10);
  EXPECT_EQ(removed_list(b.store()), listed);
  for (const std::string& date : dates) EXPECT_EQ(b.page(date), a.page(date)) << date;

  // And the other device can bring one back, block and all.
  auto fallen = b.store().fallen("2025-06-11", "2025-06-11");
  ASSERT_TRUE(fallen.ok());
  ASSERT_EQ(fallen->size(), 1u);
  auto back = b.store().restore_task(fallen->front().id);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(b.page("2025-06-11"), "- [ ] keep 11\n- [ ] errand 11\n  - [ ] step\n");
  testing_support::settle({&a, &b});
  EXPECT_EQ(a.page("2025-06-11"), b.page("2025-06-11"));
  EXPECT_EQ(removed_list(b.store()), removed_list(a.store()));
}

// A day put off by a take-in and then edited here before the next one is
// merged on the spot: the removals made elsewhere on it are applied then,
// as its next take-in would have applied them.
TEST(TakeInRemovals, APutOffDayEditedFirstKeepsItsRemovals) {
  ClockScope clock{kNow};
  testing_support::Device a{kMe}, b{kPeer};
  for (int d = 1; d <= 12; ++d) {
    const std::string date = "2025-06-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    auto day = a.store().day(date);
    ASSERT_TRUE(day.ok());
    ASSERT_TRUE(a.store().save(date, day->rev, "- [ ] keep\n- [ ] errand " + std::to_string(d) + "\n").ok());
  }
  testing_support::settle({&a, &b});
  clock.set(kNow + 60'000);
  for (int d = 1; d <= 12; ++d) {
    const std::string date = "2025-06-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    ASSERT_TRUE(a.store().remove_task(date, 1, "errand " + std::to_string(d)).ok());
  }
  a.publish();
  b.receive(a);
  b.take_in();
  ASSERT_FALSE(testing_support::dirty(b.db()).empty());  // some days were put off
  auto edited = b.store().day("2025-06-11");
  ASSERT_TRUE(edited.ok()) << edited.error().text();
  ASSERT_TRUE(b.store().save("2025-06-11", edited->rev, edited->body + "- [ ] more\n").ok());
  EXPECT_EQ(b.page("2025-06-11"), "- [ ] keep\n- [ ] more\n");
  auto fallen = b.store().fallen("2025-06-11", "2025-06-11");
  ASSERT_TRUE(fallen.ok()) << fallen.error().text();
  EXPECT_EQ(fallen->size(), 1u);
  testing_support::settle({&a, &b});
  EXPECT_EQ(removed_list(b.store()), removed_list(a.store()));
}

}  // namespace
