// The sync thread's loop on a fake clock (a change leads to a round,
// failures back off, a sign-in request parks it, only rounds that ran are
// announced), a round stopped in a blocking put by quitting and by a
// settings command, the rearm's plan and folder watch, and the status
// view's fields.
#include "app/sync/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/round.h"
#include "app/testing/commands.h"
#include "core/store/day.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace app::sync {
namespace {
namespace thread_test {

namespace fs = std::filesystem;
using app::secrets::MemoryKeyring;
using nlohmann::json;
constexpr std::int64_t s = 1000;

// Waits move the time to their end at once; a wait without limit counts
// and, at `park_limit`, ends the loop (a parked thread would sleep on).
struct FakeLoopClock : LoopClock {
  std::int64_t now() override { return at; }
  void wait(std::unique_lock<std::mutex>&, std::condition_variable&, std::optional<std::int64_t> until) override {
    if (until) {
      at = std::max(at, *until);
      return;
    }
    ++parked;
    plan().stop = true;  // the lock is held
  }
  std::int64_t at = 1'000'000;
  int parked = 0;
};

struct Ran {
  Request kind;
  std::int64_t at;
};

struct LoopRig {
  LoopRig() {
    reset_for_tests();
    Plan& p = plan();
    std::lock_guard lock(p.mutex);
    p.enabled = true;
  }
  ~LoopRig() { reset_for_tests(); }
  void request(Request kind) {
    std::lock_guard lock(plan().mutex);
    plan_request(plan(), kind, clock.at);
  }
  // Runs the loop; the round answers the outcomes in turn and stops the
  // loop after the last.
  void run(std::vector<Outcome> outcomes) {
    std::size_t next = 0;
    Rounds rounds;
    rounds.round = [&](Request kind) {
      ran.push_back({kind, clock.at});
      Outcome o = outcomes[next++];
      if (next == outcomes.size()) {
        std::lock_guard lock(plan().mutex);
        plan().stop = true;
      }
      return o;
    };
    rounds.ran = [&](const Outcome& o) { announced.push_back(o.kind); };
    sync_loop(rounds, clock);
  }
  FakeLoopClock clock;
  std::vector<Ran> ran;
  std::vector<Outcome::Kind> announced;
};

const Outcome kDone{Outcome::Done, 0, {}};
const Outcome kFailed{Outcome::Failed, 0, "The folder is gone."};

TEST(SyncLoop, AChangeLeadsToARoundFiveSecondsLaterThenTheTimerEveryFiveMinutes) {
  LoopRig r;
  const std::int64_t start = r.clock.at;
  r.request(Request::Local);
  r.run({kDone, kDone, kDone});
  ASSERT_EQ(r.ran.size(), 3u);
  EXPECT_EQ(r.ran[0].kind, Request::Local);
  EXPECT_EQ(r.ran[0].at - start, 5 * s);
  EXPECT_EQ(r.ran[1].kind, Request::Timer);
  EXPECT_EQ(r.ran[1].at - r.ran[0].at, 300 * s);
  EXPECT_EQ(r.ran[2].at - r.ran[1].at, 300 * s);
}

TEST(SyncLoop, WhatRoundsKeepIsLetGoAMinuteAfterTheLastRoundThatRan) {
  LoopRig r;
  r.request(Request::Local);
  std::vector<std::int64_t> rests;
  std::size_t n = 0;
  Rounds rounds;
  rounds.round = [&](Request kind) {
    r.ran.push_back({kind, r.clock.at});
    ++n;
    // The first two rounds are each followed by a change; the fourth,
    // the timer's, is the last.
    if (n <= 2) r.request(Request::Local);
    if (n == 4) {
      std::lock_guard lock(plan().mutex);
      plan().stop = true;
    }
    return kDone;
  };
  rounds.rest = [&] { rests.push_back(r.clock.at); };
  sync_loop(rounds, r.clock);
  ASSERT_EQ(r.ran.size(), 4u);
  EXPECT_EQ(r.ran[3].kind, Request::Timer);
  // Rounds five seconds apart keep what they hold; a minute after the
  // third, with nothing due, it is let go once, before the timer's round.
  ASSERT_EQ(rests.size(), 1u);
  EXPECT_EQ(rests[0], r.ran[2].at + kRestAfterMs);
  EXPECT_LT(rests[0], r.ran[3].at);
}

TEST(SyncLoop, FailedRoundsBackOffAndASuccessEndsIt) {
  LoopRig r;
  r.request(Request::Soon);
  r.run({kFailed, kFailed, kFailed, kFailed, kDone, kDone});
  ASSERT_EQ(r.ran.size(), 6u);
  const std::int64_t gaps[] = {30, 60, 120, 240, 300};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.ran[i + 1].at - r.ran[i].at, gaps[i] * s) << i;
}

TEST(SyncLoop, ASoonRequestLiftsAFailurePause) {
  LoopRig r;
  {
    std::lock_guard lock(plan().mutex);
    plan_after_round(plan(), Request::Timer, kFailed, r.clock.at);
  }
  const std::int64_t start = r.clock.at;
  r.request(Request::Soon);  // the network came back
  r.run({kDone});
  ASSERT_EQ(r.ran.size(), 1u);
  EXPECT_EQ(r.ran[0].at - start, 1 * s);
  EXPECT_EQ(r.ran[0].kind, Request::Soon);
}

TEST(SyncLoop, ASignInRequestParksTheThreadTimersIncluded) {
  LoopRig r;
  r.request(Request::Soon);
  std::vector<Outcome> outcomes{Outcome{Outcome::NeedsSignIn, 0, "Google sign-in is no longer valid. Sign in again."},
                                kDone};
  std::size_t n = 0;
  Rounds rounds;
  rounds.round = [&](Request kind) {
    r.ran.push_back({kind, r.clock.at});
    return outcomes[n++];
  };
  sync_loop(rounds, r.clock);
  EXPECT_EQ(r.ran.size(), 1u);
  EXPECT_EQ(r.clock.parked, 1);
  EXPECT_TRUE(trouble().blocked);
  // A sign-in clears it and a round follows about a second later.
  {
    std::lock_guard lock(plan().mutex);
    plan().stop = false;
  }
  clear_trouble();
  EXPECT_FALSE(trouble().blocked);
  EXPECT_EQ(trouble().failures, 0u);
}

TEST(SyncLoop, OnlyRoundsThatRanAreAnnounced) {
  LoopRig r;
  r.request(Request::Soon);
  r.run({Outcome{Outcome::Skipped, 0, {}}, kDone, Outcome{Outcome::Interrupted, 0, {}}, kFailed});
  ASSERT_EQ(r.ran.size(), 4u);
  EXPECT_EQ(r.announced, (std::vector<Outcome::Kind>{Outcome::Done, Outcome::Failed}));
  // An interrupted round comes back about six seconds later.
  EXPECT_EQ(r.ran[3].at - r.ran[2].at, 6 * s);
}

TEST(SyncLoop, SyncOffMakesTheThreadWaitWithoutLimit) {
  LoopRig r;
  r.request(Request::Soon);
  r.run({Outcome{Outcome::Off, 0, {}}, kDone});
  EXPECT_EQ(r.ran.size(), 1u);
  EXPECT_EQ(r.clock.parked, 1);
  std::lock_guard lock(plan().mutex);
  EXPECT_FALSE(plan().enabled);
}

// ---- Rounds on a real folder, stopped while a put blocks ----

// The folder carrier, whose first operation (the round's listing, or a
// put) waits until let go, as a slow upload does.
struct SlowCarrier : corvane::sync::Carrier {
  explicit SlowCarrier(fs::path root) : inner(std::move(root)) {}
  store::Result<std::vector<std::string>> list() override {
    slow();
    return inner.list();
  }
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view n) override {
    slow();
    return inner.get(n);
  }
  store::Status put(std::string_view n, std::span<const std::uint8_t> b) override {
    slow();
    return inner.put(n, b);
  }
  store::Status remove(std::string_view n) override {
    slow();
    return inner.remove(n);
  }
  void slow() {
    if (++puts() > 1) return;
    in_put() = true;
    while (!go()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static std::atomic<int>& puts() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<bool>& in_put() {
    static std::atomic<bool> b{false};
    return b;
  }
  static std::atomic<bool>& go() {
    static std::atomic<bool> b{false};
    return b;
  }
  corvane::sync::Folder inner;
};

Secret key_of(std::uint8_t seed) {
  Secret k(32);
  for (std::size_t i = 0; i < 32; ++i) k.data()[i] = std::uint8_t(seed * 5 + i);
  return k;
}

struct StopRig {
  StopRig() {
    reset_for_tests();
    reset_round_for_tests();
    secrets::use_keyring(keyring);
    corvane::sync::Folder f(place.path());
    // The "google" choice reaches the slow carrier through the maker.
    EXPECT_TRUE(store->sync_on(f, "google", "me@example.com", "Here", account_key(key), true));
    keyring->put("svc", "key", key.span());
    EXPECT_TRUE(store->add_task("2026-12-17", "Pack the tent", {}));
    fs::path root = place.path();
    set_google_carrier([root](std::string_view) -> store::Result<std::unique_ptr<corvane::sync::Carrier>> {
      return std::unique_ptr<corvane::sync::Carrier>(std::make_unique<SlowCarrier>(root));
    });
    SlowCarrier::puts() = 0;
    SlowCarrier::in_put() = false;
    SlowCarrier::go() = false;
    app.database = store.path();
    app.service = "svc";
    app.state = &state;
  }
  ~StopRig() {
    SlowCarrier::go() = true;
    if (t.joinable()) t.join();
    secrets::use_keyring(nullptr);
    reset_round_for_tests();
    reset_for_tests();
  }
  void start(std::function<bool()> stop) {
    t = std::thread([this, stop] { outcome = sync_round(app, Request::Soon, stop); });
    for (int i = 0; i < 2000 && !SlowCarrier::in_put(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(SlowCarrier::in_put());
  }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  testing_support::TempStore store;
  testing_support::TempDir place;
  Secret key = key_of(3);
  AppState state;
  RoundApp app;
  std::thread t;
  Outcome outcome;
};

TEST(SyncStop, QuittingInABlockingPutLetsTheAppGoWithinTheWait) {
  StopRig r;
  r.start([&r] { return round_should_stop(r.state); });
  stop(r.state);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_sync());
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(850));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  // The put ends; the next file operation gives up.
  SlowCarrier::go() = true;
  r.t.join();
  EXPECT_EQ(r.outcome.kind, Outcome::Interrupted) << r.outcome.text;
  EXPECT_EQ(SlowCarrier::puts(), 1);
  EXPECT_TRUE(wait_for_sync());
}

TEST(SyncStop, ASettingsCommandStopsTheRoundAtItsNextFileOperation) {
  StopRig r;
  r.start([&r] { return round_should_stop(r.state); });
  std::atomic<bool> held{false};
  std::thread command([&] {
    CommandLock lock(r.state);
    held = true;
  });
  for (int i = 0; i < 200 && r.state.waiting_commands.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(r.state.waiting_commands.load(), 1u);
  EXPECT_FALSE(held);
  SlowCarrier::go() = true;
  command.join();
  r.t.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(r.state.waiting_commands.load(), 0u);
  EXPECT_EQ(r.outcome.kind, Outcome::Interrupted) << r.outcome.text;
  EXPECT_EQ(SlowCarrier::puts(), 1);
}

TEST(SyncStop, WithNoRoundRunningTheWaitEndsAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_sync());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

// ---- Rearm ----

struct Traced {
  Traced() {
    reset_for_tests();
    set_trace([this](std::string_view k) {
      std::lock_guard lock(mutex);
      kinds.emplace_back(k);
    });
  }
  ~Traced() {
    set_trace(nullptr);
    watch_place(std::nullopt);
    reset_for_tests();
  }
  bool saw(const std::string& kind) {
    std::lock_guard lock(mutex);
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }
  std::mutex mutex;
  std::vector<std::string> kinds;
};

TEST(Rearm, SyncOnEnablesThePlanAndWatchesTheFolderSyncOffEndsBoth) {
  Traced trace;
  testing_support::TempDir place;
  corvane::sync::SyncStatus on;
  on.on = true;
  on.carrier = "folder";
  on.place = place.path().string();
  rearm_plan(on);
  {
    std::lock_guard lock(plan().mutex);
    EXPECT_TRUE(plan().enabled);
    EXPECT_EQ(plan().pending, Request::Soon);
    ASSERT_TRUE(plan().due);
  }
  // Another program writes into the place (again while the watch still
  // takes this process's recent sync writes for its own).
  for (int i = 0; i < 60 && !trace.saw("folder"); ++i) {
    std::ofstream(place.path() / ("manifest" + std::to_string(i) + ".cvn")) << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(trace.saw("folder"));

  // Rearming while on keeps the plan as it is.
  std::optional<std::int64_t> due;
  {
    std::lock_guard lock(plan().mutex);
    due = plan().due;
  }
  rearm_plan(on);
  {
    std::lock_guard lock(plan().mutex);
    EXPECT_EQ(plan().due, due);
  }

  corvane::sync::SyncStatus off;
  rearm_plan(off);
  {
    std::lock_guard lock(plan().mutex);
    EXPECT_FALSE(plan().enabled);
    EXPECT_FALSE(plan().due);
  }
  {
    std::lock_guard lock(trace.mutex);
    trace.kinds.clear();
  }
  std::ofstream(place.path() / "other.cvn") << "y";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(trace.saw("folder"));
}

// ---- The status view ----

TEST(SyncView, FieldsFollowThePlanTheKeyringAndTheStatus) {
  reset_for_tests();
  install_plan_hooks();
  auto keyring = std::make_shared<MemoryKeyring>();
  secrets::use_keyring(keyring);
  testing_support::TempStore temp;
  testing_support::TempDir place;
  Db db(temp.open_again().value());
  app::testing::RecordingShell shell;
  app::testing::RecordingPlatform platform;
  AppState state;
  SyncApp app{db, shell, platform, state};
  const std::string service = secrets::sync_service();
  Secret key = key_of(9);

  auto view = [&] { return json::parse(sync_view(app).value()); };
  auto set_trouble = [](std::optional<std::string> failure, std::uint32_t failures, bool blocked) {
    std::lock_guard lock(plan().mutex);
    plan().failure = std::move(failure);
    plan().failures = failures;
    plan().blocked = blocked;
  };

  // Off: no attention whatever the plan holds.
  set_trouble("Old trouble.", 5, true);
  json off = view();
  EXPECT_EQ(off["on"], false);
  EXPECT_EQ(off["attention"], false);

  corvane::sync::Folder f(place.path());
  ASSERT_TRUE(temp->sync_on(f, "folder", place.path().string(), "Here", account_key(key), true));
  struct Case {
    const char* name;
    bool key;
    bool token;
    std::optional<std::string> failure;
    std::uint32_t failures;
    bool blocked;
    bool attention;
    bool sign_in;
  };
  const Case cases[] = {
      {"all well", true, false, std::nullopt, 0, false, false, false},
      {"key missing", false, false, std::nullopt, 0, false, true, false},
      {"one failure", true, false, "The folder is gone.", 1, false, false, false},
      {"two failures", true, false, "The folder is gone.", 2, false, true, false},
      {"sign-in asked", true, true, "Sign in again.", 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.key) {
      keyring->put(service, "key", key.span());
    } else {
      keyring->remove(service.c_str(), "key");
    }
    if (c.token) {
      keyring->put(service, "google-token", std::span<const std::uint8_t>(key.data(), 4));
    } else {
      keyring->remove(service.c_str(), "google-token");
    }
    set_trouble(c.failure, c.failures, c.blocked);
    json v = view();
    EXPECT_EQ(v["attention"], c.attention);
    EXPECT_EQ(v["sign_in"], c.sign_in);
    EXPECT_EQ(v["key"], c.key);
    EXPECT_EQ(v["google_ready"], c.token);
    EXPECT_EQ(v["error"], c.failure ? json(*c.failure) : json(nullptr));
  }

  // A stored error with no round error raises attention; a round's own
  // text then replaces it.
  keyring->put(service, "key", key.span());
  Secret wrong = key_of(10);
  ASSERT_FALSE(temp->sync_run(f, account_key(wrong)));
  set_trouble(std::nullopt, 0, false);
  json stored = view();
  ASSERT_TRUE(stored["error"].is_string());
  EXPECT_EQ(stored["attention"], true);
  set_trouble("Sync was interrupted.", 1, false);
  EXPECT_EQ(view()["error"], "Sync was interrupted.");

  // The event carries the same view.
  ASSERT_TRUE(emit_sync_status(app));
  EXPECT_NE(shell.events.back().find("\"sync\""), std::string::npos);
  secrets::use_keyring(nullptr);
  set_plan_hooks({});
  reset_for_tests();
}

}  // namespace thread_test
}  // namespace
}  // namespace app::sync
