// The sync family's wrapper: jobs on the blocking pool that hold no worker,
// answers passed on unchanged, faults and dropped jobs answered with the
// family's own sentence, arguments wiped and never reported.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "app/commands/dispatch.h"
#include "app/commands/families.h"
#include "app/sync/commands.h"
#include "app/sync/jobs.h"
#include "app/sync/keyring.h"
#include "app/testing/commands.h"
#include "core/testing/support.h"

namespace {
namespace sync_commands_test {

using app::Answer;
using namespace std::chrono_literals;

// A gate the test opens once; jobs wait at it.
struct Gate {
  // Guards both fields below. One condition variable serves jobs waiting for `open` and the test
  // waiting for the count, hence notify_all throughout.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // Counts arrivals and is not lowered when jobs leave, so it also holds after release().
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  // False after 20 s, so a job that never arrives fails the test instead of hanging it.
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Collects the replies of calls by the id the test gave them, from whatever thread they come. The
// reply callbacks keep a pointer to this object, so it is declared before the dispatcher and
// outlives it.
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<int, Answer> by_id;
  app::Reply reply(int id) {
    return [this, id](const Answer& a) {
      std::lock_guard lock(mutex);
      // emplace keeps the first answer for an id; a second one would not replace it.
      by_id.emplace(id, a);
      cv.notify_all();
    };
  }
  std::optional<Answer> wait(int id) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 20s, [&] { return by_id.count(id) > 0; })) return std::nullopt;
    return by_id.at(id);
  }
};

app::Call call(std::string name, nlohmann::json args = nlohmann::json::object()) {
  return app::Call{std::move(name), std::move(args), {}, "main"};
}

class SyncWrapper : public ::testing::Test {
 protected:
  // The day command is registered beside the sync family so that a test can check ordinary
  // commands while sync jobs wait.
  void SetUp() override {
    app::secrets::use_keyring(keyring);
    app::register_sync_commands(t.table);
    app::register_day_commands(t.table);
  }
  void TearDown() override {
    app::sync::reset_jobs_for_testing();
    app::secrets::use_keyring(nullptr);
  }
  std::shared_ptr<app::secrets::MemoryKeyring> keyring = std::make_shared<app::secrets::MemoryKeyring>();
  app::testing::Commands t;
};

TEST_F(SyncWrapper, AFaultingJobAnswersTheFamilysSentenceInEachLanguage) {
  app::sync::set_job("sync_now", [](app::sync::SyncApp&, app::sync::JobArgs&) -> app::sync::Answered {
    // The message plays the part of a secret: the exact comparison of stderr below fails if any of
    // it is reported.
    throw std::runtime_error("secret 00112233");
  });
  const std::pair<l10n::Lang, const char*> cases[] = {
      {l10n::Lang::English, "Something in sync broke. Try again."},
      {l10n::Lang::Polish, "Coś w synchronizacji się zepsuło. Spróbuj ponownie."},
      {l10n::Lang::German, "Bei der Synchronisierung ist etwas kaputtgegangen. Versuch es noch einmal."},
  };
  for (auto [lang, text] : cases) {
    testing_support::LangScope scope(lang);
    testing::internal::CaptureStderr();
    auto a = t.run("sync_now", nlohmann::json::object());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, text);
    EXPECT_EQ(err, "command sync_now failed\n");
    // The next call makes a new job.
    EXPECT_FALSE(t.run("sync_now", nlohmann::json::object()).ok);
  }
}

TEST_F(SyncWrapper, AJobDroppedAtShutdownAnswersTheFamilysSentence) {
  for (auto lang : {l10n::Lang::English, l10n::Lang::Polish, l10n::Lang::German}) {
    testing_support::LangScope scope(lang);
    Answers answers;
    Gate g2;
    app::sync::set_job("sync_now", [&](app::sync::SyncApp&, app::sync::JobArgs&) -> app::sync::Answered {
      g2.wait();
      return std::string("1");
    });
    {
      app::Dispatcher d(t.table, t.db, t.draft, t.shell, t.platform, t.state, 2, 1, 1);
      ASSERT_TRUE(d.invoke(call("sync_now"), answers.reply(1)));
      // The first job must be at the gate before the second call goes in, or it would not be
      // certain which of them runs and which is queued.
      ASSERT_TRUE(g2.wait_for_waiting(1));
      ASSERT_TRUE(d.invoke(call("sync_now"), answers.reply(2)));  // queued behind it
      d.abandon_waiting_jobs();
      auto dropped = answers.wait(2);
      ASSERT_TRUE(dropped);
      EXPECT_FALSE(dropped->ok);
      EXPECT_EQ(dropped->text, l10n::fill("Something in sync broke. Try again."));
      g2.release();
    }
    // Abandoning touched only the queued call: the job already running still gives its own answer
    // once let go.
    EXPECT_EQ(answers.wait(1)->text, "1");
  }
}

TEST_F(SyncWrapper, LongJobsHoldNoWorker) {
  Gate gate;
  std::atomic<int> running{0};
  app::sync::set_job("sync_now", [&](app::sync::SyncApp&, app::sync::JobArgs&) -> app::sync::Answered {
    // Raised before the gate, so once 64 jobs are counted as waiting this must read 64 too.
    ++running;
    gate.wait();
    return std::string("null");
  });
  Answers answers;
  {
    app::Dispatcher d(t.table, t.db, t.draft, t.shell, t.platform, t.state, 2, 2);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(d.invoke(call("sync_now"), answers.reply(i)));
    // All 64 wait at once, each on a thread of its own...
    ASSERT_TRUE(gate.wait_for_waiting(64));
    EXPECT_EQ(running.load(), 64);
    // ...while the two workers still answer the day.
    ASSERT_TRUE(d.invoke(call("day", {{"date", "2026-01-05"}}), answers.reply(100)));
    auto day = answers.wait(100);
    ASSERT_TRUE(day);
    EXPECT_TRUE(day->ok) << day->text;
    // Opened while the dispatcher still exists, since its jobs can't end before the gate does.
    gate.release();
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(answers.wait(i)->text, "null");
}

TEST_F(SyncWrapper, JobsGetCopiesOfTheInputsAndAnswersPassUnchanged) {
  std::string seen_carrier, seen_place;
  app::sync::set_job("sync_probe", [&](app::sync::SyncApp&, app::sync::JobArgs& in) -> app::sync::Answered {
    // Written on the job's thread and read by the test only after the answer has arrived; the lock
    // in Answers puts the two in order.
    seen_carrier = in.carrier;
    seen_place = in.place;
    return std::string("false");
  });
  Answers answers;
  app::Dispatcher d(t.table, t.db, t.draft, t.shell, t.platform, t.state);
  ASSERT_TRUE(d.invoke(call("sync_probe", {{"carrier", "folder"}, {"place", "/x"}}), answers.reply(1)));
  EXPECT_EQ(answers.wait(1)->text, "false");
  EXPECT_EQ(seen_carrier, "folder");
  EXPECT_EQ(seen_place, "/x");
  // Binding failures answer at once, with no job.
  ASSERT_TRUE(d.invoke(call("sync_create", {{"carrier", "folder"}, {"place", ""}}), answers.reply(2)));
  EXPECT_FALSE(answers.wait(2)->ok);
  // Errors pass unchanged, values as JSON.
  EXPECT_EQ(t.run("sync_join_shared", {{"carrier", "folder"}, {"place", "/p"}, {"code", "0000"}}).text,
            "No key came with this account.");
  // sync_now is not replaced in this test, so its regular job runs, against a store where sync was
  // never turned on.
  EXPECT_EQ(t.run("sync_now", nlohmann::json::object()).text, "Sync is off.");
}

TEST_F(SyncWrapper, TheStatusAnswersTheViewWithTheKeyringsFlags) {
  auto a = t.run("sync_status", nlohmann::json::object());
  ASSERT_TRUE(a.ok) << a.text;
  // Compared as whole text, so an added field or a changed order fails here as well as a wrong
  // value.
  EXPECT_EQ(a.text,
            R"({"attention":false,"carrier":"","code":null,"devices":[],"error":null,"google_ready":false,"key":false,)"
            R"("last":null,"on":false,"place":"","sign_in":false,"waiting_in":0,"waiting_out":0})");
  // Put straight into the keyring while sync stays off: the flags follow what the keyring holds at
  // each call, not whether sync is on.
  keyring->put(app::secrets::sync_service(), "key", std::vector<std::uint8_t>(32, 1));
  keyring->put(app::secrets::sync_service(), "google-token", std::vector<std::uint8_t>(3, 'x'));
  auto b = nlohmann::json::parse(t.run("sync_status", nlohmann::json::object()).text);
  EXPECT_EQ(b["key"], true);
  EXPECT_EQ(b["google_ready"], true);
  // Both entries are still there, but reading them now fails. The status must answer all the same,
  // with the flags false, rather than turn into an error.
  keyring->fail(-25308);  // a locked keyring reads as neither
  auto c = nlohmann::json::parse(t.run("sync_status", nlohmann::json::object()).text);
  EXPECT_EQ(c["key"], false);
  EXPECT_EQ(c["google_ready"], false);
}

}  // namespace sync_commands_test
}  // namespace
