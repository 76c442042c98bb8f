/*
 * Drives the Dispatcher with small command bodies registered under real command names, so each
 * call runs in the mode its name has in the table. One test mixes succeeding, faulting and badly
 * bound calls over both pools and counts the answers; the others check which thread runs an inline
 * call and a blocking call handed back as work. Replies collects the answers by call id and has to
 * outlive the dispatcher, whose destructor still waits for running calls.
 */
#include "app/commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/testing/commands.h"
#include "core/store/day.h"

namespace {

using app::Answer;
using app::Args;
using app::Context;

// Replies arrive from several threads at once, hence the mutex. Each id keeps a list, so a second
// answer to the same call shows up as a size of 2 instead of overwriting the first.
struct Replies {
  std::mutex mutex;
  std::map<int, std::vector<Answer>> by_id;
  app::Reply for_id(int id) {
    return [this, id](const Answer& a) {
      std::lock_guard lock(mutex);
      by_id[id].push_back(a);
    };
  }
};

app::Call call(std::string name, nlohmann::json args = nlohmann::json::object()) {
  app::Call c;
  c.name = std::move(name);
  c.args = std::move(args);
  return c;
}

TEST(Dispatcher, AnswersEveryTakenCallExactlyOnceAndRefusesUnknownNames) {
  app::testing::Commands t;
  // Atomic because several workers can be inside the body at the same time.
  std::atomic<int> ran{0};
  t.table.add("day", [&](Context& cx, const Args& a) {
    ++ran;
    auto r = cx.db.with([&](store::Store& s) { return s.add_tasks(a.text("date"), {"Task"}, store::Extras{}); });
    return r ? Answer::null() : Answer::error(r.error());
  });
  t.table.add("sync_now", [](Context&, const Args&) -> Answer { throw std::runtime_error("carrier gone"); });
  // An int is not a std::exception, so this takes the catch-all path for faults that have no text
  // of their own.
  t.table.add("game", [](Context&, const Args&) -> Answer { throw 42; });
  Replies replies;
  testing::internal::CaptureStderr();
  {
    app::Dispatcher d(t.table, t.db, t.draft, t.shell, t.platform, t.state, 4, 2);
    for (int i = 0; i < 200; ++i) {
      std::string date = i % 2 ? "2026-01-05" : "2026-01-06";
      // Of every ten calls, one goes to sync_now, one to game and one sends a number as the date;
      // the other seven are good. Over 200 calls that makes 20, 20, 20 and 140.
      if (i % 10 == 3) {
        EXPECT_TRUE(d.invoke(call("sync_now"), replies.for_id(i)));
      } else if (i % 10 == 7) {
        EXPECT_TRUE(d.invoke(call("game"), replies.for_id(i)));
      } else if (i % 10 == 9) {
        EXPECT_TRUE(d.invoke(call("day", {{"date", 5}}), replies.for_id(i)));
      } else {
        EXPECT_TRUE(d.invoke(call("day", {{"date", date}}), replies.for_id(i)));
      }
    }
    // Names match by exact case. A refused call must not touch its reply, so ids 1000 and 1001
    // stay out of by_id.
    EXPECT_FALSE(d.invoke(call("Day", {{"date", "2026-01-05"}}), replies.for_id(1000)));
    EXPECT_FALSE(d.invoke(call("get_today"), replies.for_id(1001)));  // in the table, no body here
  }  // the dispatcher answers everything before it goes
  std::string err = testing::internal::GetCapturedStderr();
  // Read without the lock: the dispatcher is gone, so no thread can still reply.
  ASSERT_EQ(replies.by_id.size(), 200u);
  for (auto& [id, answers] : replies.by_id) {
    ASSERT_EQ(answers.size(), 1u) << id;
    const Answer& a = answers[0];
    if (id % 10 == 3) {
      EXPECT_EQ(a.text, "Something in sync broke. Try again.");
    } else if (id % 10 == 7) {
      EXPECT_EQ(a.text, "Something went wrong. Try again.");
    } else if (id % 10 == 9) {
      EXPECT_FALSE(a.ok);
    } else {
      EXPECT_TRUE(a.ok) << a.text;
    }
  }
  // Calls with a number as the date are answered while binding and never reach the body, so only
  // the 140 good ones count.
  EXPECT_EQ(ran, 140);
  // A sync job's fault is reported by name alone: its text may hold what
  // the job was working on.
  EXPECT_NE(err.find("command sync_now failed\n"), std::string::npos);
  EXPECT_EQ(err.find("carrier gone"), std::string::npos);
  EXPECT_NE(err.find("command game failed"), std::string::npos);
  auto counted = t.db.with([](store::Store& s) { return s.db().query_int("SELECT count(*) FROM task"); });
  ASSERT_TRUE(counted);
  EXPECT_EQ(**counted, 140);
}

TEST(Dispatcher, InlineCommandsRunOnTheCallingThreadBeforeInvokeReturns) {
  app::testing::Commands t;
  std::thread::id where;
  t.table.add("quit", [&](Context& cx, const Args&) {
    where = std::this_thread::get_id();
    cx.shell.quit(0);
    return Answer::null();
  });
  Replies replies;
  app::Dispatcher d(t.table, t.db, t.draft, t.shell, t.platform, t.state);
  EXPECT_TRUE(d.invoke(call("quit"), replies.for_id(1)));
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(replies.by_id[1].size(), 1u);
}

TEST(Dispatcher, ATakenSyncCallRunsWhereItsWorkIsRunAndDrainWaitsForIt) {
  app::testing::Commands t;
  std::thread::id where;
  t.table.add("sync_now", [&](Context&, const Args&) {
    where = std::this_thread::get_id();
    return Answer::value("1");
  });
  t.table.add("quit", [](Context&, const Args&) { return Answer::null(); });
  Replies replies;
  app::Dispatcher d(t.table, t.db, t.draft, t.shell, t.platform, t.state);
  std::function<void()> work;
  EXPECT_FALSE(d.invoke_or_take(call("nothing"), replies.for_id(0), work));
  EXPECT_TRUE(d.invoke_or_take(call("quit"), replies.for_id(1), work));
  EXPECT_FALSE(work);  // another mode: taken as invoke takes it
  EXPECT_EQ(replies.by_id[1].size(), 1u);
  // The call counts as running from here on, before its work has started, which is why drain below
  // has to wait.
  ASSERT_TRUE(d.invoke_or_take(call("sync_now"), replies.for_id(2), work));
  ASSERT_TRUE(work);
  std::atomic<bool> drained{false};
  std::thread waiter([&] {
    d.drain();
    drained = true;
  });
  // Gives the waiter time to enter drain; if drain returned too early, the flag would be set by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(drained);  // the work counts as running until it is dropped
  std::thread runner([&] {
    work();
    // Running the work is not enough: the closure holds the running count, so it must be destroyed
    // as well, or joining the waiter would hang.
    work = nullptr;
  });
  // Taken before the join, since a joined std::thread no longer reports its id.
  std::thread::id runner_id = runner.get_id();
  runner.join();
  waiter.join();
  EXPECT_TRUE(drained);
  EXPECT_EQ(where, runner_id);
  std::lock_guard lock(replies.mutex);
  ASSERT_EQ(replies.by_id[2].size(), 1u);
  EXPECT_EQ(replies.by_id[2][0].text, "1");
}

}  // namespace
