/*
 * Drives the push cycle and the notification actions in one process, with a fixed clock and a
 * temporary store. The Reminders fixture installs a sender that keeps each push instead of
 * delivering it, so a test decides when, and with what answer, finish completes it. Actions go in
 * through on_notification_action, and their effects are read from the store or from the recording
 * shell and platform. The push state is global, so the fixture's destructor has to settle whatever
 * a test left open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/notify/push.h"
#include "app/testing/commands.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::live_row;
using testing_support::put_day;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr std::int64_t kNow = 1'715'594'400;  // 2024-05-13 10:00 UTC
constexpr const char* kToday = "2024-05-13";

// One captured push: its text already parsed, and the completion that has yet to be called. An
// empty done means it was answered.
struct Push {
  nlohmann::json text;
  std::function<void(bool)> done;
};

// Throws because it runs in the fixture's initializer list, where a fatal gtest assertion cannot
// be used.
store::Store opened(store::Result<store::Store> r) {
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(*r);
}

class Reminders : public ::testing::Test {
 protected:
  Reminders() : db_(opened(tmp_.open_again())) {
    // The sender goes in before the target is attached, so no push can reach the real platform
    // layer.
    app::notify::set_sender([this](std::string text, std::function<void(bool)> done) {
      pushes_.push_back(Push{nlohmann::json::parse(text), std::move(done)});
    });
    app::notify::attach(db_, shell_, platform_);
  }
  ~Reminders() override {
    // Detached first: the failure answers below clear the push in flight but then find no target,
    // so none of them starts another push while the loop walks pushes_.
    app::notify::detach();
    app::notify::set_sender(nullptr);
    app::notify::set_after_change(nullptr);
    // The next test starts with nothing in flight.
    for (Push& p : pushes_) {
      if (p.done) p.done(false);
    }
  }

  void at(std::int64_t seconds) { clock_.set(seconds * 1000); }
  // Gives 0 when today has no live row with this text, so a caller can check that the id is above
  // zero.
  std::int64_t task(const std::string& text) {
    auto row = db_.raw([&](store::Store& s) { return live_row(s, kToday, text); });
    return row ? row->id : 0;
  }
  template <class F>
  void store(F&& op) {
    // A failed assertion leaves only this helper. The test is marked as failed but goes on after
    // the call.
    auto done = db_.with(std::forward<F>(op));
    ASSERT_TRUE(done) << done.error();
  }
  // The task reminder's flags in the schedule as it stands now.
  std::string flags(std::int64_t id) {
    auto list = db_.with([](store::Store& s) { return s.notifications(); });
    if (!list) return "unreadable";
    for (const auto& r : *list) {
      // Both flags would read "dueshown" and neither an empty string, so a listed reminder can be
      // told from "absent" and "unreadable".
      if (r.id == id) return std::string(r.due ? "due" : "") + (r.shown ? "shown" : "");
    }
    return "absent";
  }
  void finish(std::size_t push, bool ok) {
    ASSERT_LT(push, pushes_.size());
    // Taken out before the call, because the answer may start a new push that grows pushes_ and
    // moves its elements. The empty slot left behind also makes a second finish of the same push
    // fail.
    auto done = std::exchange(pushes_[push].done, nullptr);
    ASSERT_TRUE(done);
    done(ok);
  }

  // Members are built in this order: the zone and the clock must be fixed before the store opens,
  // and tmp_ must exist before db_ opens it.
  TzScope tz_{"UTC"};
  ClockScope clock_{kNow * 1000};
  TempStore tmp_;
  app::Db db_;
  app::testing::RecordingShell shell_;
  app::testing::RecordingPlatform platform_;
  std::vector<Push> pushes_;
};

class Pushes : public Reminders {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.with([](store::Store& s) { return put_day(s, kToday, "- [ ] Call Ann\n"); }));
    // Set through the store alone, which sends no push, so the tests start with pushes_ empty and
    // count only their own.
    store([](store::Store& s) { return s.set_reminder(kToday, 0, "Call Ann", kNow + 600); });
    id_ = task("Call Ann");
    ASSERT_GT(id_, 0);
  }
  std::int64_t id_ = 0;
};

TEST_F(Pushes, TheTextCarriesTheListAndTheOpenTasks) {
  app::notify::sync_notifications();
  ASSERT_EQ(pushes_.size(), 1u);
  const auto& text = pushes_[0].text;
  EXPECT_EQ(text.begin().key(), "list");
  ASSERT_FALSE(text["list"].empty());
  EXPECT_EQ(text["list"][0]["id"], id_);
  EXPECT_EQ(text["live"], nlohmann::json::array({id_}));
}

TEST_F(Pushes, ChangesDuringAPushMakeExactlyOneMore) {
  app::notify::sync_notifications();
  app::notify::sync_notifications();
  app::notify::sync_notifications();
  EXPECT_EQ(pushes_.size(), 1u);
  // The second and third calls only raised one flag. This answer lowers it and sends a single
  // push, and the answer to that one finds nothing more to do.
  finish(0, true);
  EXPECT_EQ(pushes_.size(), 2u);
  finish(1, true);
  EXPECT_EQ(pushes_.size(), 2u);
}

TEST_F(Pushes, OnlyATakenPushIsRecorded) {
  const std::vector<std::pair<bool, std::string>> cases = {{false, "due"}, {true, "shown"}};
  for (const auto& [ok, after] : cases) {
    // Back to ten minutes before the reminder, since the round before left the clock a minute past
    // it.
    at(kNow);
    store([&](store::Store& s) { return s.set_reminder(kToday, 0, "Call Ann", kNow + 600); });
    app::notify::sync_notifications();
    finish(pushes_.size() - 1, ok);
    at(kNow + 660);  // the reminder's time passed
    // At 660 seconds the reminder set for 600 has passed: it counts as shown if the push was
    // recorded as taken, and is still due if not.
    EXPECT_EQ(flags(id_), after) << ok;
  }
}

TEST_F(Pushes, APushWithoutAnswerForAMinuteCountsAsFailed) {
  app::notify::sync_notifications();
  at(kNow + 59);
  // At 59 seconds the first push still holds the slot and this call merges into it. At 60 the
  // limit is reached exactly, and a second push replaces it.
  app::notify::sync_notifications();
  EXPECT_EQ(pushes_.size(), 1u);
  at(kNow + 60);
  app::notify::sync_notifications();
  ASSERT_EQ(pushes_.size(), 2u);
  // The old push answers late: ignored, nothing recorded.
  finish(0, true);
  EXPECT_EQ(pushes_.size(), 2u);
  at(kNow + 660);
  EXPECT_EQ(flags(id_), "due");
  // The clock returns to one second after the second push, so its answer arrives while the
  // reminder is still ahead.
  at(kNow + 61);
  finish(1, true);
  at(kNow + 660);
  EXPECT_EQ(flags(id_), "shown");
}

TEST_F(Pushes, NoAppNoPush) {
  app::notify::detach();
  app::notify::sync_notifications();
  EXPECT_TRUE(pushes_.empty());
}

class Actions : public Reminders {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.with([](store::Store& s) {
      // The three tasks differ in their link: the first has none, the second carries one in its
      // text, and the third is given one by a test.
      return put_day(s, kToday, "- [ ] Call Ann\n- [ ] Standup https://meet.example.org/x\n- [ ] Odd\n");
    }));
    store([](store::Store& s) { return s.set_reminder(kToday, 0, "Call Ann", kNow + 600); });
    call_ = task("Call Ann");
    meet_ = task("Standup https://meet.example.org/x");
  }
  std::optional<testing_support::TaskRow> row(std::int64_t id) {
    return db_.raw([&](store::Store& s) { return testing_support::task_row(s, id); });
  }
  std::int64_t call_ = 0;
  std::int64_t meet_ = 0;
};

TEST_F(Actions, SnoozesMoveTheReminderLater) {
  for (int code : {2, 3, 4, 5}) {
    // Set to one minute ahead again in each round, so only the snooze itself can bring it to the
    // ten minutes checked below. Codes 2 to 5 reach the store as choices 0 to 3.
    store([&](store::Store& s) { return s.set_reminder(kToday, 0, "Call Ann", kNow + 60); });
    app::notify::on_notification_action(call_, code);
    auto r = row(call_);
    ASSERT_TRUE(r && r->remind_at);
    EXPECT_GE(*r->remind_at, kNow + 600) << code;
  }
}

TEST_F(Actions, DoneAndMuteChangeTheTask) {
  // Muting comes first, while the task is still open, so the empty reminder list is due to the
  // mute and not to the task being done.
  app::notify::on_notification_action(call_, 6);
  auto muted = db_.with([](store::Store& s) { return s.reminders(); });
  ASSERT_TRUE(muted);
  EXPECT_TRUE(muted->empty());
  app::notify::on_notification_action(call_, 1);
  auto r = row(call_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->done_at);
}

TEST_F(Actions, DoneOnARemovedTaskDoesNothing) {
  store([](store::Store& s) { return put_day(s, kToday, "- [ ] Standup https://meet.example.org/x\n- [ ] Odd\n"); });
  // The rewritten day no longer holds the task, so call_ is a stale id. Comparing the whole
  // database shows that the action touched no other row either.
  const std::string before = testing_support::snapshot(tmp_.db());
  app::notify::on_notification_action(call_, 1);
  EXPECT_EQ(testing_support::snapshot(tmp_.db()), before);
  EXPECT_TRUE(shell_.events.empty());
}

TEST_F(Actions, ClicksOpenTheRightPlace) {
  // Negative ids are routed by range: -50 closes the day, -9 to -1 start a new entry, and others
  // open today. The pair -9 and 6 shows that a negative id wins over a task code; 0 is not
  // negative and goes to the task lookup.
  const std::vector<std::tuple<std::int64_t, int, std::string>> cases = {
      {-50, 0, R"("menu","window":"*","payload":"close-day")"},
      {-50, 1, R"("menu","window":"*","payload":"close-day")"},
      {-3, 0, R"("menu","window":"*","payload":"new-today")"},
      {-9, 6, R"("menu","window":"*","payload":"new-today")"},
      {-10, 0, R"("menu","window":"*","payload":"today")"},
      {-1001, 99, R"("menu","window":"*","payload":"today")"},
      {0, 0, ""},  // no such task
  };
  for (const auto& [id, code, event] : cases) {
    shell_.events.clear();
    shell_.did.clear();
    app::notify::on_notification_action(id, code);
    if (event.empty()) {
      EXPECT_TRUE(shell_.events.empty()) << id;
      continue;
    }
    ASSERT_EQ(shell_.events.size(), 1u) << id;
    EXPECT_NE(shell_.events[0].find(event), std::string::npos) << shell_.events[0];
    EXPECT_EQ(shell_.did, std::vector<std::string>{"show main"});
  }
  shell_.events.clear();
  // Code 0 is a plain click: no action claims it, so the task is looked up and its day opened.
  app::notify::on_notification_action(call_, 0);
  ASSERT_EQ(shell_.events.size(), 1u);
  EXPECT_NE(shell_.events[0].find(R"("open-day")"), std::string::npos) << shell_.events[0];
  EXPECT_NE(shell_.events[0].find(kToday), std::string::npos) << shell_.events[0];
}

TEST_F(Actions, JoinOpensOnlyWhatOpenUrlWould) {
  app::notify::on_notification_action(meet_, 7);
  EXPECT_EQ(platform_.calls, std::vector<std::string>{"open https://meet.example.org/x"});
  platform_.calls.clear();
  // Written past the store's own check, as a synced row could arrive.
  const std::int64_t odd = task("Odd");
  store([&](store::Store& s) { return s.db().run("UPDATE task SET link = 'file:///etc/passwd' WHERE id = ?1", odd); });
  app::notify::on_notification_action(odd, 7);
  app::notify::on_notification_action(call_, 7);  // no link at all
  EXPECT_TRUE(platform_.calls.empty());
  EXPECT_TRUE(shell_.events.empty());
}

TEST_F(Actions, BreaksAndResumeRestartTheTicker) {
  int after = 0;
  // The callback takes the place of the default restart and push, so each "ticker" recorded below
  // comes from the focus action itself.
  app::notify::set_after_change([&] { ++after; });
  store([](store::Store& s) { return s.start_focus("Write", 25); });
  // Focus codes are tested before the sign of the id, so this negative id does not open a menu.
  // Code 9 asks for a 10-minute break, hence the 600 seconds below.
  app::notify::on_notification_action(-41, 9);
  auto world = db_.with([](store::Store& s) { return s.world(); });
  ASSERT_TRUE(world && world->focus && world->focus->break_ends);
  EXPECT_EQ(*world->focus->break_ends, *world->focus->paused + 600);
  app::notify::on_notification_action(-41, 11);  // keep going: nothing
  app::notify::on_notification_action(-42, 12);
  world = db_.with([](store::Store& s) { return s.world(); });
  ASSERT_TRUE(world && world->focus);
  EXPECT_FALSE(world->focus->paused);
  // Three actions but two restarts: the break and the resume each cause one, and keep going
  // returns before touching the store.
  EXPECT_EQ(shell_.did, (std::vector<std::string>{"ticker", "ticker"}));
  EXPECT_EQ(after, 2);
}

}  // namespace
